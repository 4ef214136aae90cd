<%@ LANGUAGE="VBSCRIPT" %>
<% Set Main = Server.CreateObject("OrvelWebSQL_ASP.OrvelWebSQL") %>
<HTML>
<HEAD><TITLE>Bond Issues</TITLE><BASE HREF="/"></HEAD>
<BODY>
<H1 ALIGN=CENTER><% Main.OrgName %></H1>
<H2 ALIGN=CENTER>Bond Issues</H2>

<H3>Database</H3>
<FORM ACTION="DBSelect.asp" METHOD="POST">
<SELECT NAME="DBAlias"><% Main.GetOptionList %></SELECT>
<INPUT TYPE="SUBMIT" VALUE="Choose Database">
</FORM>
<P><A HREF="./dbselect.html">Enter a database alias by name</A></P>

<H3>Bond List</H3>
<% Main.BondListLinkSwitch %>
<INPUT TYPE="HIDDEN" NAME="PAGE" VALUE="-1">
<TABLE>
<TR><TD>User ID (e-mail, Secure Mode only):</TD><TD><INPUT TYPE="TEXT" NAME="UserID"></TD></TR>
<TR><TD>Password (Secure Mode only):</TD><TD><INPUT TYPE="PASSWORD" NAME="Pass"></TD></TR>
</TABLE>
<INPUT TYPE="SUBMIT" VALUE="Show Bond List">
</FORM>

<% Main.CustomOpenComment %>
<H3>Reports</H3>
<UL>
<LI><A HREF="./select1.asp?ReportType=04">Combined Debt Service</A></LI>
<LI><A HREF="./select1.asp?ReportType=07">Combined Indebtedness</A></LI>
<LI><A HREF="./select1.asp?ReportType=61">Allocations by Fund, Entity and Project</A></LI>
</UL>
<H3>Competitive Bids</H3>
<UL>
<LI><A HREF="./ticbids1.asp">Bond Sale: Offer and Bidding</A></LI>
<LI><A HREF="./TicBids5.asp">Bids Received</A></LI>
</UL>
<H3>CUSIP Lookup</H3>
<UL>
<LI><A HREF="./cusip.html">Find a Maturity by CUSIP Number</A></LI>
</UL>
<% Main.CustomCloseComment %>
</BODY>
</HTML>
