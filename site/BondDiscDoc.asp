<%@ LANGUAGE="VBSCRIPT" %>
<% Set obj = Server.CreateObject("OrvelWebSQL_ASP.BondDiscDoc") %>
<% obj.ListDocs %>
