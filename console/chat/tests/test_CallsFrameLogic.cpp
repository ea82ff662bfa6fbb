// The calls frame without its window: the address list keeps the last three addresses, the
// latest first and each once; Enter on an empty box only shows the browser pane; the pane's first
// showing makes the browser, which opens the list's first address or else the home page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/chat/CallsFrameLogic.h"
#include "console/chat/tests/ChatFakes.h"

namespace {

class FakeFrame : public chat::ICallsFrameView, public chattest::Recorder {
public:
    void ShowEntries(const std::vector<std::string>&) override {}
    void ShowBrowserPane() override { Record("Pane"); }
    bool CreateBrowser() override {
        Record("Browser");
        return true;
    }
    void Navigate(const std::string& address) override { Record("Navigate " + address); }
};

// "enter <text>" is Enter in the box with that text (a chosen entry takes the same way);
// "shown" is the pane shown without either (a restored layout).
struct AddressCase {
    const char* name;
    std::string home;
    std::vector<std::string> steps;
    std::vector<std::string> entries;
    std::vector<std::string> calls;
};

const std::string kAddressA = "http://a.example/";
const std::string kAddressB = "http://b.example/";
const std::string kAddressC = "http://c.example/";
const std::string kAddressD = "http://d.example/";
const std::string kHomeAddress = "http://gw.example/quillmere/?t=rd&rq=home";

const std::vector<AddressCase> kCases = {
    {"TheFirstAddressOpensInTheNewBrowser",
     kHomeAddress,
     {"enter " + kAddressA},
     {kAddressA},
     {"Pane", "Browser", "Navigate " + kAddressA}},
    {"LaterAddressesGoToTheBrowserMadeOnce",
     kHomeAddress,
     {"enter " + kAddressA, "enter " + kAddressB},
     {kAddressB, kAddressA},
     {"Pane", "Browser", "Navigate " + kAddressA, "Navigate " + kAddressB, "Pane"}},
    {"ARepeatedAddressMovesToTheTop",
     "",
     {"enter " + kAddressA, "enter " + kAddressB, "enter " + kAddressC, "enter " + kAddressA},
     {kAddressA, kAddressC, kAddressB},
     {"Pane", "Browser", "Navigate " + kAddressA, "Navigate " + kAddressB, "Pane",
      "Navigate " + kAddressC, "Pane", "Navigate " + kAddressA, "Pane"}},
    {"AFourthAddressPushesTheOldestOut",
     "",
     {"enter " + kAddressA, "enter " + kAddressB, "enter " + kAddressC, "enter " + kAddressD},
     {kAddressD, kAddressC, kAddressB},
     {"Pane", "Browser", "Navigate " + kAddressA, "Navigate " + kAddressB, "Pane",
      "Navigate " + kAddressC, "Pane", "Navigate " + kAddressD, "Pane"}},
    {"OnlyTheExactTextIsARepeat",
     "",
     {"enter http://a.example/x", "enter http://A.example/x"},
     {"http://A.example/x", "http://a.example/x"},
     {"Pane", "Browser", "Navigate http://a.example/x", "Navigate http://A.example/x", "Pane"}},
    {"EnterOnAnEmptyBoxFirstOpensTheHomePage",
     kHomeAddress,
     {"enter "},
     {kHomeAddress},
     {"Pane", "Browser", "Navigate " + kHomeAddress}},
    {"EnterOnAnEmptyBoxLaterOnlyShowsThePane",
     kHomeAddress,
     {"enter " + kAddressA, "enter "},
     {kAddressA},
     {"Pane", "Browser", "Navigate " + kAddressA, "Pane"}},
    {"WithoutAHomePageTheFirstShowingOpensNothing", "", {"enter "}, {}, {"Pane", "Browser"}},
    {"ARestoredPaneOpensTheHomePageOnce",
     kHomeAddress,
     {"shown", "shown"},
     {kHomeAddress},
     {"Browser", "Navigate " + kHomeAddress}},
};

class CallsFrameLogic : public ::testing::TestWithParam<AddressCase> {};

TEST_P(CallsFrameLogic, KeepsTheListAndOpensThePages) {
    const AddressCase& c = GetParam();
    FakeFrame frame;
    chat::CCallsFrameLogic logic(frame, [&c] { return c.home; });
    for (const std::string& step : c.steps) {
        if (step == "shown") {
            logic.OnBrowserPaneShown();
        } else {
            logic.OnAddressEntered(step.substr(6));
        }
    }
    EXPECT_EQ(logic.Entries(), c.entries);
    EXPECT_EQ(frame.Calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallsFrameLogic, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AddressCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
