// The plug-in host with the plug-ins built in the tree, and the visitor geolocation table.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/core/GeolocationCache.h"
#include "console/core/PluginHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

// The plug-in tests copy built libraries into a temporary folder, let CPluginHost load it, and
// judge the result by the host's entries, the captured log and a trace file. The geolocation tests
// give CGeolocationCache a fetcher of their own, so they can count requests and choose when an
// answer arrives. BuildGeolocationTable asks the cache and passes the finished HTML to a callback;
// Table and Row shorten that for the tests whose fetcher answers at once.
TEST(PluginHost, LoadsGoodPluginsAndLogsAndSkipsTheRest) {
    qmtest::TempFolder folder;
    const std::string plugins = folder.Path() + "/Plugins";
    // This makes the plug-in folder and, inside it, a directory with a library's name, which must
    // not get an entry.
    std::filesystem::create_directories(plugins + "/folder.so");
    const std::filesystem::path built = QM_TEST_PLUGIN_DIR;
    // Named so that the sorted order is the order below.
    std::filesystem::copy_file(built / "libqmtest_FailingPlugin.so", plugins + "/a-failing.so");
    std::filesystem::copy_file(built / "libqmtest_NoEntryPlugin.so", plugins + "/b-noentry.so");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the host looks.
    std::ofstream(plugins + "/c-notalibrary.so") << "just text";
    std::filesystem::copy_file(built / "libqmtest_IpDetailsPlugin.so", plugins + "/d-ipdetails.so");
    std::ofstream(plugins + "/readme.txt") << "not a plug-in name";
    // Whatever the umask: nobody else may write them.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder.Path())) {
        // Only the two write bits are taken away. The iteration also reaches the Plugins folder
        // itself, which matters because a folder others may write yields no plug-ins at all.
        std::filesystem::permissions(
            item.path(), std::filesystem::perms::group_write | std::filesystem::perms::others_write,
            std::filesystem::perm_options::remove);
    }
    const std::string trace = folder.Path() + "/trace";
    // The trace path has to be set before the host loads anything, as the Load line is expected in
    // it right after loading.
    setenv("QM_TEST_PLUGIN_TRACE", trace.c_str(), 1);

    qmtest::LogCapture log;
    std::vector<std::string> messages;
    {
        // The host has its own block so that its destruction, which unloads the plug-in, happens
        // before the trace is read again.
        CPluginHost host([&](const std::string& text) { messages.push_back(text); });
        host.LoadPlugins(plugins);
        host.LoadPlugins(plugins);  // once per run
        // Entries are numbered from 1 in sorted file order: a-failing is 1, b-noentry 2,
        // c-notalibrary 3 and d-ipdetails 4. Libraries that fail to load keep an entry with a null
        // module, while folder.so and readme.txt get none.
        ASSERT_EQ(host.GetPlugins().size(), 4u);
        for (int index : {1, 2, 3}) {
            EXPECT_EQ(host.GetPlugins().at(index).module, nullptr) << index;
        }
        const CPluginHost::Entry& good = host.GetPlugins().at(4);
        ASSERT_NE(good.module, nullptr);
        // It registered from its Load, in lower case.
        ASSERT_NE(good.ipDetails, nullptr);
        EXPECT_TRUE(good.ipDetails->IsValid());
        // A registration for an index without an entry changes nothing.
        host.OnPluginRequest("ADDITIONALIPDETAILS", 9);
        // A null request for an existing index must be ignored as well.
        host.OnPluginRequest(nullptr, 4);
        EXPECT_EQ(qmtest::ReadFileText(trace), "ip-details Load\n");
    }
    setenv("QM_TEST_PLUGIN_TRACE", "", 1);
    // Exactly one Load and one Unload show that the second LoadPlugins call did not start the
    // plug-in again.
    EXPECT_EQ(qmtest::ReadFileText(trace), "ip-details Load\nip-details Unload\n");
    // Load failures go to the log only; the message callback is not called for them.
    EXPECT_TRUE(messages.empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("a-failing.so failed to start (5); skipped"), std::string::npos) << text;
    EXPECT_NE(text.find("b-noentry.so has no entry point Load; skipped"), std::string::npos);
    EXPECT_NE(text.find("c-notalibrary.so could not be loaded"), std::string::npos);
}

TEST(PluginHost, LibrariesOthersMayWriteAreNotLoaded) {
    qmtest::TempFolder folder;
    const std::string plugins = folder.Path() + "/Plugins";
    std::filesystem::create_directories(plugins);
    // The mode is set outright, so the umask cannot make the folder itself the reason for a
    // refusal.
    std::filesystem::permissions(plugins, std::filesystem::perms(0755));
    const std::filesystem::path built = QM_TEST_PLUGIN_DIR;
    std::filesystem::copy_file(built / "libqmtest_IpDetailsPlugin.so", plugins + "/a.so");
    std::filesystem::copy_file(built / "libqmtest_IpDetailsPlugin.so", plugins + "/b.so");
    std::filesystem::permissions(plugins + "/a.so", std::filesystem::perms(0755));
    // Both files are copies of one library; 0775 differs from 0755 only in the group's write bit,
    // so that bit alone decides.
    std::filesystem::permissions(plugins + "/b.so", std::filesystem::perms(0775));
    qmtest::LogCapture log;
    {
        CPluginHost host(nullptr);
        host.LoadPlugins(plugins);
        // A library refused for its mode gets no entry, unlike one that fails while loading, so
        // a.so is number 1 and the only one.
        ASSERT_EQ(host.GetPlugins().size(), 1u);
        EXPECT_NE(host.GetPlugins().at(1).module, nullptr);
    }
    EXPECT_NE(log.Text().find("b.so is writable by or belongs to other users; skipped"),
              std::string::npos)
        << log.Text();
    // A library of another user, however its modes read, and a folder of another user.
    if (geteuid() == 0) {
        // Giving a file to another user normally takes root, so this part runs only when the
        // effective user is 0.
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        // With the mode back to 0755, the owner is the only thing left to refuse b.so for.
        std::filesystem::permissions(plugins + "/b.so", std::filesystem::perms(0755));
        ASSERT_EQ(chown((plugins + "/b.so").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        {
            CPluginHost host(nullptr);
            host.LoadPlugins(plugins);
            EXPECT_EQ(host.GetPlugins().size(), 1u);
        }
        // Once b.so belongs to root again both libraries would load, so the empty result below can
        // come only from the folder's owner.
        ASSERT_EQ(chown((plugins + "/b.so").c_str(), 0, 0), 0);
        ASSERT_EQ(chown(plugins.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        {
            CPluginHost host(nullptr);
            host.LoadPlugins(plugins);
            EXPECT_TRUE(host.GetPlugins().empty());
        }
        // The folder's owner is restored so that the last check depends on its mode alone.
        ASSERT_EQ(chown(plugins.c_str(), 0, 0), 0);
    }
    // A folder others may write: nothing from it.
    std::filesystem::permissions(plugins, std::filesystem::perms(0777));
    CPluginHost host(nullptr);
    host.LoadPlugins(plugins);
    EXPECT_TRUE(host.GetPlugins().empty());
}

TEST(PluginHost, AMissingFolderLoadsNothing) {
    qmtest::TempFolder folder;
    CPluginHost host(nullptr);
    // The folder is never created; the host must take this as no plug-ins and not throw.
    host.LoadPlugins(folder.Path() + "/Plugins");
    EXPECT_TRUE(host.GetPlugins().empty());
}

// --- Geolocation.

const std::string kAnswer =
    "US, CA,San Jose,95134,37.4,-121.9,807,408,\"Example, Inc.\",\"<script>x</script>\"\n";

// The table of a fetcher that answers at once.
std::string Table(CGeolocationCache& cache, const std::string& base, const std::string& site,
                  const std::optional<std::string>& address) {
    // The starting text tells a callback that never ran from one that ran with an empty table. The
    // callback writes to a local, so it must run before this function returns.
    std::string html = "no answer";
    BuildGeolocationTable(cache, base, site, address, [&](const std::string& h) { html = h; });
    return html;
}

// Label and value go in as they are, so callers pass text that is already escaped. The class
// alternates between qmRow and qmRowAlt from row to row.
std::string Row(const char* cls, const std::string& label, const std::string& value) {
    return std::string("<TR class=") + cls + " vAlign=top><TD width='20%'><P class=qmCell>" +
           label + "</P></TD><TD style='BORDER-RIGHT: #cccccc 1px solid'><P class=qmCell>" + value +
           "&nbsp;</P></TD></TR>";
}

TEST(Geolocation, BuildsTheTableOnceWithEscapedFieldsAndQuotedCommas) {
    std::vector<std::string> requests;
    CGeolocationCache cache([&](const std::string& address, CGeolocationCache::Answer answer) {
        requests.push_back(address);
        answer(kAnswer);
    });
    // The base has no slash at its end, yet the expected request has one before the query.
    const std::string html = Table(cache, "http://gw/quillmere", "DEMO", std::string("10.0.0.7"));
    // The second call must be served from the cache: the list below holds one request for two
    // tables.
    EXPECT_EQ(Table(cache, "http://gw/quillmere", "DEMO", std::string("10.0.0.7")), html);
    EXPECT_EQ(requests,
              (std::vector<std::string>{"http://gw/quillmere/?t=geo&ip=10.0.0.7&gid=DEMO"}));
    // Rows do not follow the order of the fields: the seventh field, 807, is the DMA code in the
    // last row, and the eighth, 408, is the area code before the ISP. The space before CA is
    // trimmed, the quotes around a field stay and are escaped, and the final line break stays in
    // the organization.
    const std::string expected =
        "<table class='qmTable' cellSpacing=0 cellPadding=0 width='100%' border='0'>"
        "<tr><TD colSpan=2 class=qmTblHeader style='PADDING-LEFT: 10px'><SPAN "
        "style='FONT-WEIGHT: bold; FONT-SIZE: 13px; COLOR: #ffffff'>Geolocation</SPAN><br><SPAN "
        "style='FONT-WEIGHT: bold; FONT-SIZE: 10px; COLOR: #ffffff'>Note: This information may "
        "be inaccurate</SPAN></TD></tr>" +
        Row("qmRow", "Country", "US") + Row("qmRowAlt", "State", "CA") +
        Row("qmRow", "City", "San Jose") + Row("qmRowAlt", "Zip", "95134") +
        Row("qmRow", "Latitude", "37.4") + Row("qmRowAlt", "Longitude", "-121.9") +
        Row("qmRow", "Area&nbsp;Code", "408") +
        Row("qmRowAlt", "ISP", "&quot;Example, Inc.&quot;") +
        Row("qmRow", "Organization", "&quot;&lt;script&gt;x&lt;/script&gt;&quot;\n") +
        Row("qmRowAlt", "DMA&nbsp;Code", "807") + "</table><div class=qmTableBottomMargin></div>";
    EXPECT_EQ(html, expected);
}

TEST(Geolocation, NoZipShiftsTheRowsAndShortOrMissingAnswersGiveNothing) {
    std::map<std::string, std::optional<std::string>> answers = {
        {"1.1.1.1", std::string("US,CA,X,,1,2,3,4,I,O")},
        {"2.2.2.2", std::string("error page")},
        {"3.3.3.3", std::nullopt},
    };
    int fetches = 0;
    CGeolocationCache cache([&](const std::string& address, CGeolocationCache::Answer answer) {
        ++fetches;
        // The seven characters after "ip=" are the whole address, as each key here has that
        // length.
        answer(answers[address.substr(address.find("ip=") + 3, 7)]);
    });
    const std::string html = Table(cache, "http://gw/", "S", std::string("1.1.1.1"));
    EXPECT_EQ(html.find("Zip"), std::string::npos);
    // Without the Zip row, Latitude becomes the fourth row and takes qmRowAlt; with a Zip it is
    // the fifth and has qmRow.
    EXPECT_NE(html.find(Row("qmRowAlt", "Latitude", "1")), std::string::npos) << html;
    EXPECT_EQ(Table(cache, "http://gw/", "S", std::string("2.2.2.2")), "");
    EXPECT_EQ(Table(cache, "http://gw/", "S", std::string("2.2.2.2")), "");
    EXPECT_EQ(Table(cache, "http://gw/", "S", std::string("3.3.3.3")), "");
    // Without an address the callback still runs, with an empty table, and nothing is fetched.
    EXPECT_EQ(Table(cache, "http://gw/", "S", std::nullopt), "");
    // The short answer is kept and not asked again; no response is asked again next time.
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(Table(cache, "http://gw/", "S", std::string("3.3.3.3")), "");
    EXPECT_EQ(fetches, 4);
}

TEST(Geolocation, CallersOfAnAddressOnItsWayShareOneRequest) {
    std::vector<CGeolocationCache::Answer> pending;
    CGeolocationCache cache([&](const std::string&, CGeolocationCache::Answer answer) {
        // The answer is held back, which keeps the address on its way while the second caller
        // asks.
        pending.push_back(std::move(answer));
    });
    std::vector<std::string> tables;
    for (int caller = 0; caller < 2; ++caller) {
        BuildGeolocationTable(cache, "http://gw/", "S", std::string("10.0.0.7"),
                              [&](const std::string& html) { tables.push_back(html); });
    }
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(tables.empty());
    // One answer must complete both waiting callers before this call returns.
    pending.front()(kAnswer);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(tables[0].rfind("<table class='qmTable'", 0), 0u);
}

// Blanks and tabs around a field are trimmed, quotes stay part of it, and two commas in a row give
// an empty field, so this input has four fields.
TEST(Geolocation, SplitsOnlyOutsideQuotes) {
    EXPECT_EQ(console::SplitGeolocationFields(" a,\t\"b, c\",,d"),
              (std::vector<std::string>{"a", "\"b, c\"", "", "d"}));
}

}  // namespace
