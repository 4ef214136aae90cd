<%@ LANGUAGE="VBSCRIPT" %>
<% Set obj = Server.CreateObject("OrvelWebSQL_ASP.TicBids3") %>
<% obj.Costs %>
