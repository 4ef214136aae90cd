<HTML>
<HEAD><TITLE>Report Date Range</TITLE></HEAD>
<BODY>
<H2 ALIGN=CENTER>Report Date Range</H2>
<FORM ID="range" ACTION="./CombDsv.asp" METHOD="POST">
<TABLE>
<TR><TD>Organisation name shown:</TD><TD><INPUT TYPE="TEXT" NAME="OrgName" SIZE="40"></TD></TR>
<TR><TD>First month of the fiscal year (1-12):</TD><TD><INPUT TYPE="TEXT" NAME="FiscYr" VALUE="7" SIZE="2"></TD></TR>
<TR><TD>From (month / day / year):</TD>
<TD><INPUT TYPE="TEXT" NAME="BDateM" VALUE="1" SIZE="2"> /
<INPUT TYPE="TEXT" NAME="BDateD" VALUE="1" SIZE="2"> /
<INPUT TYPE="TEXT" NAME="BDateY" VALUE="2000" SIZE="4"></TD></TR>
<TR><TD>To (month / day / year):</TD>
<TD><INPUT TYPE="TEXT" NAME="EDateM" VALUE="12" SIZE="2"> /
<INPUT TYPE="TEXT" NAME="EDateD" VALUE="31" SIZE="2"> /
<INPUT TYPE="TEXT" NAME="EDateY" VALUE="2030" SIZE="4"></TD></TR>
<TR><TD>Debt service of called maturities:</TD><TD>
<SELECT NAME="DSVDate">
<OPTION VALUE="C">Through the call date</OPTION>
<OPTION VALUE="TH">Through the defeasance date</OPTION>
<OPTION VALUE="U">Up to the defeasance date</OPTION>
<OPTION VALUE="I">To maturity, calls ignored</OPTION>
</SELECT></TD></TR>
</TABLE>
<INPUT TYPE="SUBMIT" VALUE="Show Report">
</FORM>
<P><A HREF="./OrvelWebSQL.asp">Return to Main Page</A></P>
<SCRIPT>
// The report page follows from the report number: 04 combined debt service,
// 07 combined indebtedness, 61 allocations.
var type = new URLSearchParams(window.location.search).get("ReportType");
var page = {"04": "./CombDsv.asp", "07": "./CombIndebt.asp", "61": "./Alloc.asp"}[type];
if (page) document.getElementById("range").action = page;
</SCRIPT>
</BODY>
</HTML>
