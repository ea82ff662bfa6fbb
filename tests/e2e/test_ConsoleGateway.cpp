// The console's logic against the real gateway: the main frame's logic asks qmvc.so's GEO action
// (which asks the server and its city database) through the console's HTTP client and builds the
// visitor details' table from the answer, once per address; the Sign Up command's page is the
// gateway's redirect to the sign-up page.
#include "console/core/tests/HeadlessConsole.h"
#include "tests/e2e/GatewaySystem.h"

namespace {

class ConsoleGateway : public e2etest::GatewaySystem {};

// The table as the logic hands it over, asked for on the user-interface thread and waited for.
std::string Geolocation(consoletest::HeadlessConsole& console, const std::string& address) {
    std::optional<std::string> html;
    console.Run([&] {
        console.logic->GetGeolocationHtml(address, [&](const std::string& h) { html = h; });
    });
    EXPECT_TRUE(console.WaitUntil([&] { return html.has_value(); })) << address;
    return html.value_or("no answer");
}

std::string Row(const std::string& kind, const std::string& label, const std::string& value) {
    return "<TR class=" + kind + " vAlign=top><TD width='20%'><P class=qmCell>" + label +
           "</P></TD><TD style='BORDER-RIGHT: #cccccc 1px solid'><P class=qmCell>" + value +
           "&nbsp;</P></TD></TR>";
}

TEST_P(ConsoleGateway, TheVisitorsTableComesFromTheGatewayOncePerAddress) {
    console::CHeadlessUiThread ui;
    qmtest::TempFolder folder;
    consoletest::HeadlessConsole console(ui, folder.Path());
    // The gateway base without its final "/": the console adds it.
    console.settings.SetSBMain("http://127.0.0.1:" + std::to_string(m_gatewayPort) + "/quillmere");
    console.app.SetCredentials(e2etest::kAgent, e2etest::kPassword);

    const std::string html = Geolocation(console, "10.0.0.7");
    const std::string rows =
        Row("qmRow", "Country", "Germany") + Row("qmRowAlt", "State", "02") +
        Row("qmRow", "City", "M\xc3\xbcnchen") + Row("qmRowAlt", "Zip", "80331") +
        Row("qmRow", "Latitude", "48.137402") + Row("qmRowAlt", "Longitude", "11.575500") +
        Row("qmRow", "Area&nbsp;Code", "") + Row("qmRowAlt", "ISP", "&quot;&quot;") +
        Row("qmRow", "Organization", "&quot;&quot;\r\n") + Row("qmRowAlt", "DMA&nbsp;Code", "");
    EXPECT_NE(html.find(rows), std::string::npos) << html;
    EXPECT_EQ(html.rfind("<table class='qmTable'", 0), 0u) << html;

    // An address the city database does not know: empty fields, still a table; the loopback
    // address is never asked about.
    const std::string unknown = Geolocation(console, "203.0.113.9");
    const std::string loopback = Geolocation(console, "127.0.0.1");
    EXPECT_NE(unknown.find(Row("qmRow", "Country", "")), std::string::npos) << unknown;
    EXPECT_EQ(unknown.find("Zip"), std::string::npos) << unknown;
    EXPECT_EQ(loopback, "");

    // With the gateway gone, the addresses asked before still have their tables.
    m_gateway.reset();
    const std::string again = Geolocation(console, "10.0.0.7");
    const std::string fresh = Geolocation(console, "10.0.0.8");
    EXPECT_EQ(again, html);
    EXPECT_EQ(fresh, "");
}

TEST_P(ConsoleGateway, TheSignUpCommandsPageIsTheGatewaysSignUpRedirect) {
    console::CHeadlessUiThread ui;
    qmtest::TempFolder folder;
    consoletest::HeadlessConsole console(ui, folder.Path());
    const std::string base = "http://127.0.0.1:" + std::to_string(m_gatewayPort);
    console.settings.SetSBMain(base + "/quillmere/");
    console.app.SetCredentials(e2etest::kAgent, e2etest::kPassword);
    console.Run([&] { console.app.OpenSignUpPage(); });
    const std::vector<std::string> calls = console.desktop.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string prefix = "RunHtmlDialog(" + base;
    const std::string suffix = ",262)";
    ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
    ASSERT_TRUE(calls[0].ends_with(suffix)) << calls[0];
    const std::string target =
        calls[0].substr(prefix.size(), calls[0].size() - prefix.size() - suffix.size());
    // The gateway takes the console's version and site and sends it on to the sign-up page.
    const httptest::HttpResult result = AskGateway(target);
    EXPECT_EQ(result.status, 302) << target << " " << result.error;
    EXPECT_EQ(result.Get("Location"), "/account/signup?gid=SITEA") << target;
}

QM_E2E_BACKENDS(ConsoleGateway);

}  // namespace
