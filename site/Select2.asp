<%@ LANGUAGE="VBSCRIPT" %>
<% Set obj = Server.CreateObject("OrvelWebSQL_ASP.Select2") %>
<% obj.DisplaySelectionCriteria %>
