<%@ LANGUAGE="VBSCRIPT" %>
<% Set obj = Server.CreateObject("OrvelWebSQL_ASP.TicBids2") %>
<% obj.ListCouponRates %>
