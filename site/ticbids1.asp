<%@ LANGUAGE="VBSCRIPT" %>
<% Set Offer = Server.CreateObject("OrvelWebSQL_ASP.TicBids1") %>
<% Offer.Offer %>
