// What the dormant browser controls decide without a window: the co-browser's menu, the HTML
// control's "app:" addresses and the second user-interface handler.
#include <gtest/gtest.h>

#include "console/dormant/BrowserLogic.h"

namespace {

using namespace dormant;

TEST(CoBrowserMenu, HoldsTheFiveCommandsAndTwoSeparators) {
    const std::unique_ptr<console::CMenuModel> menu = CoBrowserMenu();
    std::vector<std::string> shape;
    for (const console::CMenuModel::Item& item : menu->Items()) {
        // Separators become "-" and commands their number and text, so one comparison of the two
        // vectors covers order, numbers, texts and where the separators stand.
        shape.push_back(item.IsSeparator() ? "-" : std::to_string(item.id) + " " + item.text);
    }
    EXPECT_EQ(shape, (std::vector<std::string>{"32840 Highlight", "-", "32841 Point Right",
                                               "32842 Point Left", "-", "32843 Start Session",
                                               "32844 End Session"}));
}

TEST(HtmlCtrl, TakesAppAddressesAsCommands) {
    EXPECT_EQ(AppCommandOf("app:open-chat?id=3"), "open-chat?id=3");
    // The scheme matches in either case, while the command after it keeps its own: "APP:Next"
    // gives "Next", not "next".
    EXPECT_EQ(AppCommandOf("APP:Next"), "Next");
    // An address with nothing after the colon is still a command, an empty one, and so differs
    // from std::nullopt, which means the address is not a command.
    EXPECT_EQ(AppCommandOf("app:"), "");
    EXPECT_EQ(AppCommandOf("https://example.org/app:x"), std::nullopt);
    EXPECT_EQ(AppCommandOf("ap"), std::nullopt);
    // The colon belongs to the prefix: starting with "app" is not enough.
    EXPECT_EQ(AppCommandOf("application:x"), std::nullopt);
}

// Stands in for the host's site: it counts references without deleting itself, since the test
// keeps it on the stack, and notes the name it was last asked for.
class Site : public CSecondUIHandler::ISite {
public:
    unsigned long AddRef() override { return ++refs; }
    unsigned long Release() override { return --refs; }
    bool QueryInterface(const std::string& name, void** object) override {
        asked = name;
        *object = this;
        return true;
    }
    unsigned long refs = 1;
    std::string asked;
};

TEST(SecondUIHandler, AnswersItsHostInformationAndTheExternalObjectAndDefersTheRest) {
    Site site;
    auto* external = reinterpret_cast<console::ui::CWBHostDispImpl*>(&site);  // only compared
    CSecondUIHandler handler(site, external);
    CSecondUIHandler::HostInfo info;
    // Set to something other than the default first, so that the check below proves GetHostInfo
    // overwrites the field.
    info.doubleClick = CSecondUIHandler::DoubleClick::kShowCode;
    EXPECT_EQ(handler.GetHostInfo(info), CSecondUIHandler::Result::kOk);
    EXPECT_TRUE(info.no3DBorder);
    EXPECT_EQ(info.doubleClick, CSecondUIHandler::DoubleClick::kDefault);
    console::ui::CWBHostDispImpl* got = nullptr;
    EXPECT_EQ(handler.GetExternal(&got), CSecondUIHandler::Result::kOk);
    EXPECT_EQ(got, external);
    EXPECT_EQ(CSecondUIHandler::NotImplemented(), CSecondUIHandler::Result::kNotImplemented);
    // The site's count starts at 1, so a forwarded AddRef gives 2 and the Release after it 1.
    EXPECT_EQ(handler.AddRef(), 2u);
    EXPECT_EQ(handler.Release(), 1u);
    void* object = nullptr;
    EXPECT_TRUE(handler.QueryInterface("site", &object));
    EXPECT_EQ(site.asked, "site");
    EXPECT_EQ(object, &site);
}

}  // namespace
