<%@ LANGUAGE="VBSCRIPT" %>
<% Set Lookup = Server.CreateObject("OrvelWebSQL_ASP.CusipResults") %>
<HTML>
<HEAD><TITLE>CUSIP Lookup</TITLE></HEAD>
<BODY>
<H2 ALIGN=CENTER>CUSIP Lookup</H2>
<% Lookup.Results %>
<P><A HREF="./cusip.html">Look up another CUSIP</A> | <A HREF="./OrvelWebSQL.asp">Return to Main Page</A></P>
</BODY>
</HTML>
