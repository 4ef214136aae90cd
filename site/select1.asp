<HTML>
<HEAD><TITLE>Report Selection</TITLE></HEAD>
<BODY>
<H2 ALIGN=CENTER>Report Selection</H2>
<P>Choose the kind of criterion to select the bond issues of the report by.
The values of the criterion are listed on the next page.</P>
<FORM ID="pick" ACTION="./Select2.asp" METHOD="POST">
<SELECT NAME="Code">
<OPTION VALUE="0">Issuer</OPTION>
<OPTION VALUE="1">Issue type</OPTION>
<OPTION VALUE="2">Paying agent</OPTION>
<OPTION VALUE="3">Holding institution</OPTION>
<OPTION VALUE="5">Underwriter</OPTION>
<OPTION VALUE="6">Minor underwriter</OPTION>
<OPTION VALUE="7">Bond counsel</OPTION>
<OPTION VALUE="8">Minor bond counsel</OPTION>
<OPTION VALUE="9">Other code 1</OPTION>
<OPTION VALUE="10">Other code 2</OPTION>
<OPTION VALUE="11">Trustee</OPTION>
<OPTION VALUE="12">Bond insurer</OPTION>
<OPTION VALUE="13">Financial advisor</OPTION>
<OPTION VALUE="14">Accountant</OPTION>
<OPTION VALUE="15">Rating agency 1</OPTION>
<OPTION VALUE="16">Rating agency 2</OPTION>
<OPTION VALUE="23">Dated year</OPTION>
<OPTION VALUE="24">Bond suffix</OPTION>
<OPTION VALUE="25">Loan pool</OPTION>
<OPTION VALUE="26">Rating agency 3</OPTION>
</SELECT>
<INPUT TYPE="SUBMIT" NAME="select2submit" VALUE="Select">
</FORM>
<P><A HREF="./OrvelWebSQL.asp">Return to Main Page</A></P>
<SCRIPT>
// The report number travels in the query (ReportType) to the next page.
document.getElementById("pick").action = "./Select2.asp" + window.location.search;
</SCRIPT>
</BODY>
</HTML>
