<%@ LANGUAGE="VBSCRIPT" %>
<% Set List = Server.CreateObject("OrvelWebSQL_ASP.BondList") %>
<HTML>
<HEAD><TITLE>Bond List</TITLE></HEAD>
<BODY>
<H2 ALIGN=CENTER><% List.GetUsername %></H2>
<P ALIGN=CENTER>Database: <% List.GetAlias %></P>
<% List.BondList %>
<P ALIGN=CENTER><A HREF="./OrvelWebSQL.asp">Return to Main Page</A></P>
</BODY>
</HTML>
