// The request object: where parameters come from, how they are looked up and serialised, and the
// server variables read in full.
#include "qmvc/GatewayRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmvc/tests/GatewayTestSupport.h"

using gwtest::FakeExtensionRequest;

namespace {

TEST(GatewayRequest, ParametersComeFromTheQueryOrTheBody) {
    struct Case {
        const char* name;
        gwtest::Variables variables;
        std::string body;
        std::vector<std::pair<std::string, const char*>> expected;  // nullptr: absent
    };
    // Names match without regard to case, and the later of two equal names replaces the earlier.
    // For an item without '=', GetParam returns null, just as it does for a name that was not
    // sent. In the POST case EXTRA stands only in the query, so finding it would mean that both
    // sources had been mixed.
    const std::vector<Case> cases = {
        {"names ignore case", gwtest::Get("T=ver&gid=a"), "", {{"t", "ver"}, {"GID", "a"}}},
        {"the later of two wins", gwtest::Get("gid=a&GID=b"), "", {{"gid", "b"}}},
        {"an item without '=' is present but empty", gwtest::Get("flag"), "", {{"FLAG", nullptr}}},
        {"values are decoded",
         gwtest::Get("url=x%2Fy%3Fq%3D1&n=a+b"),
         "",
         {{"URL", "x/y?q=1"}, {"N", "a b"}}},
        {"a POST takes the body and never the query",
         {{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "t=ver&extra=1"}},
         "t=vmx&gid=s1&qmmsg=a%20b",
         {{"T", "vmx"}, {"GID", "s1"}, {"QMMSG", "a b"}, {"EXTRA", nullptr}}},
        {"HEAD reads the query like GET",
         {{"REQUEST_METHOD", "HEAD"}, {"QUERY_STRING", "a=1"}},
         "",
         {{"A", "1"}}},
    };
    for (const Case& c : cases) {
        FakeExtensionRequest ecb(c.variables, c.body);
        CGatewayRequest request(&ecb);
        std::string method;
        ASSERT_TRUE(request.ReadParameters(method)) << c.name;
        for (const auto& [name, value] : c.expected) {
            const char* got = request.GetParam(name);
            if (value == nullptr) {
                EXPECT_EQ(got, nullptr) << c.name << ": " << name;
            } else {
                // Must be an ASSERT: the next line needs a real string to compare, and a missing
                // parameter should be reported as missing.
                ASSERT_NE(got, nullptr) << c.name << ": " << name;
                EXPECT_STREQ(got, value) << c.name << ": " << name;
            }
        }
    }
}

TEST(GatewayRequest, SerializeEncodesEveryValueInNameOrder) {
    FakeExtensionRequest ecb;
    CGatewayRequest request(&ecb);
    EXPECT_EQ(request.Serialize(), "");
    // With false the values are stored as they came, so the percent signs of "%C3%A9" are
    // themselves encoded and come out as "%25C3%25A9". Names are stored in capitals, and their
    // order decides the output, not the order of the input.
    request.Parse("url=a/b&gid=s 1&e=%C3%A9", false);
    EXPECT_EQ(request.Serialize(), "E=%25C3%25A9&GID=s%201&URL=a%2fb");
    // With true the values are decoded first. The two bytes of "%C3%A9" are then encoded once,
    // with lower-case hex digits, and "s%201" returns to the same text.
    request.Parse("url=a/b&gid=s%201&e=%C3%A9", true);
    EXPECT_EQ(request.Serialize(), "E=%c3%a9&GID=s%201&URL=a%2fb");
}

TEST(GatewayRequest, DropDateParamRemovesOnlyTheDate) {
    FakeExtensionRequest ecb;
    CGatewayRequest request(&ecb);
    // The name is written in mixed case here to show that the parameter is found without regard to
    // case.
    request.Parse("gid=s1&QmDate=Mon%201&url=u", true);
    request.DropDateParam();
    EXPECT_EQ(request.Serialize(), "GID=s1&URL=u");
    // Dropping a date that is already gone changes nothing, so callers need not check for it
    // first.
    request.DropDateParam();
    EXPECT_EQ(request.Serialize(), "GID=s1&URL=u");
}

TEST(GatewayRequest, ServerVariablesAreReadInFull) {
    // The session cookie stands after 10000 other characters, so a value cut at some buffer size
    // would lose it and the lookup below would fail.
    const std::string cookie = std::string(10000, 'c') + "; QM_SID_S1=abc";
    FakeExtensionRequest ecb({{"HTTP_COOKIE", cookie}, {"HTTP_USER_AGENT", "x"}});
    CGatewayRequest request(&ecb);
    EXPECT_EQ(request.GetVariable("HTTP_COOKIE"), cookie);
    EXPECT_EQ(request.GetSessionCookie("S1"), "abc");
    // A variable the host does not have and a null name both give an empty string, so callers
    // cannot tell a missing variable from an empty one.
    EXPECT_EQ(request.GetVariable("NOT_THERE"), "");
    EXPECT_EQ(request.GetVariable(nullptr), "");
}

TEST(GatewayRequest, CookiesAreFoundWithoutCaseAndNotDecoded) {
    struct Case {
        const char* header;  // nullptr: no Cookie header
        const char* site;
        std::string expected;
    };
    // The cookie's name is "QM_SID_" followed by the site, compared without case and without the
    // blanks around it; the blank after ';' is optional. The value is returned as sent, so "%41"
    // stays "%41", unlike a query value, which is decoded.
    const std::vector<Case> cases = {
        {"a=1; QM_SID_s1=abc", "s1", "abc"},
        {"a=1;QM_SID_S1=abc", "s1", "abc"},
        {"  QM_SID_s1 =abc", "S1", "abc"},
        {"QM_SID_s1=%41", "s1", "%41"},
        {"QM_SID_s2=abc", "s1", ""},
        {"", "s1", ""},
        {nullptr, "s1", ""},
    };
    for (const Case& c : cases) {
        FakeExtensionRequest ecb;
        if (c.header != nullptr) {
            ecb.SetVariable("HTTP_COOKIE", c.header);
        }
        CGatewayRequest request(&ecb);
        EXPECT_EQ(request.GetSessionCookie(c.site), c.expected)
            << (c.header != nullptr ? c.header : "(none)");
    }
}

TEST(SafeIdentifier, AcceptsSiteNamesAndSessionIdsOnly) {
    // Letters, digits, '-', '.' and '_' are accepted, up to a length of 64.
    for (const char* safe : {"S1", "site-name.example_2", "0123456789abcdef0123456789abcdef"}) {
        EXPECT_TRUE(qmvc::IsSafeIdentifier(safe)) << safe;
    }
    const std::string longest(64, 'a');
    EXPECT_TRUE(qmvc::IsSafeIdentifier(longest.c_str()));
    const std::string tooLong(65, 'a');
    // The refused characters have a meaning of their own in a header, a cookie, a query or a path.
    // One character over the limit, the empty string and null are refused as well.
    for (const char* unsafe : {"", "a\r\nSet-Cookie: x=1", "a b", "a;b", "a=b", "a&b", "a%0d",
                               "\xc3\xa9", "a/b", tooLong.c_str()}) {
        EXPECT_FALSE(qmvc::IsSafeIdentifier(unsafe)) << unsafe;
    }
    EXPECT_FALSE(qmvc::IsSafeIdentifier(nullptr));
}

}  // namespace
