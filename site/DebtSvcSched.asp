<%@ LANGUAGE="VBSCRIPT" %>
<% Set obj = Server.CreateObject("OrvelWebSQL_ASP.DebtSvcSched") %>
<% obj.DebtSvc %>
