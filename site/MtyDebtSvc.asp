<%@ LANGUAGE="VBSCRIPT" %>
<% Set obj = Server.CreateObject("OrvelWebSQL_ASP.MtyDebtSvc") %>
<% obj.IndDebtSvc %>
