<%@ LANGUAGE="VBSCRIPT" %>
<% Set obj = Server.CreateObject("OrvelWebSQL_ASP.BondStats") %>
<% obj.Statistics %>
