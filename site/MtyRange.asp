<%@ LANGUAGE="VBSCRIPT" %>
<% Set Range = Server.CreateObject("OrvelWebSQL_ASP.MtyRange") %>
<HTML>
<HEAD><TITLE>Debt Service for a Maturity</TITLE></HEAD>
<BODY>
<H2 ALIGN=CENTER>Debt Service for a Maturity</H2>
<FORM ACTION="MtyDebtSvc.asp?<% Range.GenPassThroughQueryString %>" METHOD="POST">
<P>First maturity (series number): <INPUT TYPE="TEXT" NAME="BMty" VALUE="1" SIZE="4"></P>
<P>Last maturity (series number): <INPUT TYPE="TEXT" NAME="EMty" VALUE="1" SIZE="4"></P>
<INPUT TYPE="HIDDEN" NAME="CMty" VALUE="0">
<INPUT TYPE="SUBMIT" VALUE="Show Debt Service">
</FORM>
<P><A HREF="./OrvelWebSQL.asp">Return to Main Page</A></P>
</BODY>
</HTML>
