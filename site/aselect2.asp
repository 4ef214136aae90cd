<%@ LANGUAGE="VBSCRIPT" %>
<% Set obj = Server.CreateObject("OrvelWebSQL_ASP.ASelect2") %>
<% obj.DisplaySelectionCriteria %>
