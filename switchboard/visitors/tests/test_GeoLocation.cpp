#include "switchboard/visitors/GeoLocation.h"

#include <GeoIP.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/GeoCityDatabase.h"

using namespace switchboard;
using qmtest::Ipv4;

namespace {

// Ten fields, the last two quoted: an address without a record still yields a complete line.
const char* const kEmptyLine = ",,,,,,,,\"\",\"\"\r\n";
// The fixture stores the city in Latin-1 (one byte, fc) and the line carries UTF-8 (c3 bc).
// 48.1374 comes back as 48.137402 because the library holds coordinates in single precision, and
// the zero area and DMA codes become empty fields.
const char* const kMunichLine =
    "Germany,02,M\xc3\xbcnchen,80331,48.137402,11.575500,,,\"\",\"\"\r\n";

// Both ends of a range belong to it. The second range starts and ends in the middle of a /24 and
// crosses from 192.0.2 to 192.0.3, so a lookup that compared whole octets only would miss its
// ends. The third has a country and nothing else, to show how absent fields come out.
std::vector<qmtest::GeoCityRange> FixtureRanges() {
    return {
        {Ipv4(10, 0, 0, 0), Ipv4(10, 0, 0, 255), GeoIP_id_by_code("DE"), "02", "M\xfcnchen",
         "80331", 48.1374, 11.5755, 0, 0},
        {Ipv4(192, 0, 2, 7), Ipv4(192, 0, 3, 200), GeoIP_id_by_code("US"), "CA", "Mountain View",
         "94043", 37.386, -122.0838, 807, 650},
        {Ipv4(198, 51, 100, 0), Ipv4(198, 51, 100, 255), GeoIP_id_by_code("CW"), "", "", "", 0, 0,
         0, 0},
    };
}

std::filesystem::path MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmgeoXXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer. A
    // failure gives an empty path, which SetUp asserts on.
    char* made = mkdtemp(pattern.data());
    return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
}

class GeoLocationTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs; with an empty dir its
    // remove_all removes nothing.
    void SetUp() override {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        // The file must have this name for OpensTheFileInTheProgramFolder, where OpenGeoLocation
        // gets no path and finds it by folder alone.
        database = (dir / kGeoLocationFile).string();
        ASSERT_TRUE(qmtest::WriteGeoCityDatabase(database, FixtureRanges()));
        ASSERT_TRUE(OpenGeoLocation(database));
    }
    void TearDown() override {
        CloseGeoLocation();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    std::string database;
};

TEST_F(GeoLocationTest, LocalAnswerLines) {
    struct Case {
        const char* address;
        std::string line;
    };
    const std::string mountainView =
        "United States,CA,Mountain View,94043,37.386002,-122.083801,807,650,\"\",\"\"\r\n";
    const Case cases[] = {
        {"10.0.0.0", kMunichLine},
        {"10.0.0.255", kMunichLine},
        {"010.0.0.17", kMunichLine},
        {"10.0.1.0", kEmptyLine},
        {"9.255.255.255", kEmptyLine},
        {"192.0.2.6", kEmptyLine},
        {"192.0.2.7", mountainView},
        {"192.0.3.200", mountainView},
        {"192.0.3.201", kEmptyLine},
        {"198.51.100.9",
         "Cura\xc3\xa7"
         "ao,,,,,,,,\"\",\"\"\r\n"},
        {"0.0.0.0", kEmptyLine},
        {"999.1.1.1", kEmptyLine},
        {"10.0.0", kEmptyLine},
        {"10.0.0.1 ", kEmptyLine},
        {"", kEmptyLine},
    };
    GeoLocationSettings noKey;
    for (const Case& c : cases) {
        EXPECT_EQ(GeoCsv(noKey, c.address), c.line) << c.address;
    }
}

// A lookup merges into the caller's map: it adds country, leaves the isp entry alone and makes no
// empty entries for fields the record lacks. An address that has no record, or is no address, must
// not clear what the map held.
TEST_F(GeoLocationTest, LookupAddsOnlyPresentNamesAndLeavesMapWithoutRecord) {
    LocationMap location{{"isp", "kept"}};
    LookupLocation("198.51.100.1", location);
    EXPECT_EQ(location, (LocationMap{{"country",
                                      "Cura\xc3\xa7"
                                      "ao"},
                                     {"isp", "kept"}}));

    LocationMap untouched{{"city", "Elsewhere"}};
    LookupLocation("10.0.1.1", untouched);
    LookupLocation("not an address", untouched);
    EXPECT_EQ(untouched, (LocationMap{{"city", "Elsewhere"}}));
}

TEST_F(GeoLocationTest, FailedOpenClosesThePreviousDatabaseAndLookupsAnswerEmpty) {
    // Proves that the database was open and answering, so that the empty line further down can
    // only come from the failed open.
    ASSERT_EQ(GeoCsv({}, "10.0.0.1"), kMunichLine);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenGeoLocation((dir / "missing.dat").string()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening geolocation database\n");
    EXPECT_FALSE(IsGeoLocationOpen());
    EXPECT_EQ(GeoCsv({}, "10.0.0.1"), kEmptyLine);
    LocationMap location;
    LookupLocation("10.0.0.1", location);
    EXPECT_TRUE(location.empty());

    // The failed open has left nothing open, so both calls close nothing. Closing must be
    // repeatable, since TearDown does it once more.
    CloseGeoLocation();
    CloseGeoLocation();
    EXPECT_EQ(GeoCsv({}, "10.0.0.1"), kEmptyLine);
}

// This file exists and can be read, so the refusal has to come from its content. As with a missing
// file, the database opened by SetUp is no longer used afterwards.
TEST_F(GeoLocationTest, FileThatIsNotACityDatabaseIsRefused) {
    std::string garbage = (dir / "garbage.dat").string();
    std::ofstream(garbage) << "this is not a database";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenGeoLocation(garbage));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening geolocation database\n");
    EXPECT_EQ(GeoCsv({}, "10.0.0.1"), kEmptyLine);
}

TEST_F(GeoLocationTest, OpensTheFileInTheProgramFolder) {
    CloseGeoLocation();
    const char* old = getenv("QM_MODULE_DIR");
    // Copied before setenv, because changing the variable may invalidate the text getenv pointed
    // to. Afterwards old serves only to tell whether the variable was set at all.
    std::string saved = old != nullptr ? old : "";
    setenv("QM_MODULE_DIR", dir.c_str(), 1);
    bool opened = OpenGeoLocation();
    // The variable is put back before the result is asserted: a failing ASSERT returns at once and
    // would leave later tests with a folder that TearDown has removed.
    if (old != nullptr) {
        setenv("QM_MODULE_DIR", saved.c_str(), 1);
    } else {
        unsetenv("QM_MODULE_DIR");
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(GeoCsv({}, "10.0.0.1"), kMunichLine);
}

// Field order is fixed by the line, not by the map. The last two fields are quoted even when
// empty, so the comma in "I, Inc" does not split a field; a lone city still lands in third place.
TEST(GeoLocationLine, FieldsInOrderWithQuotedIspAndOrganization) {
    LocationMap location{{"country", "A"},     {"state", "B"},      {"city", "C"},
                         {"zip", "D"},         {"latitude", "1.5"}, {"longitude", "-2.5"},
                         {"dmacode", "7"},     {"areacode", "8"},   {"isp", "I, Inc"},
                         {"organization", "O"}};
    EXPECT_EQ(FormatLocationLine(location), "A,B,C,D,1.5,-2.5,7,8,\"I, Inc\",\"O\"\r\n");
    EXPECT_EQ(FormatLocationLine({{"city", "C"}}), ",,C,,,,,,\"\",\"\"\r\n");
}

// A web service on a loopback port: records every request and answers each with the canned
// pieces (written apart, so that the client sees them in separate reads), or stays silent.
class FakeGeoService {
public:
    explicit FakeGeoService(std::vector<std::string> pieces, bool silent = false)
        : pieces_(std::move(pieces)), silent_(silent) {
        // Port 0 lets the system choose a free port, which getsockname then reads back. The socket
        // listens before the thread starts, so a client can connect as soon as the constructor
        // returns. If a step fails, port_ stays 0.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener_, 8) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeGeoService() {
        // The flag comes first, since the waiting loops end only on it; the listener is closed
        // after the join because Serve still uses it until then.
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    uint16_t Port() const { return port_; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Polls in slices of 20 ms so that a stop is noticed soon. It is also true when the peer hung
    // up; the recv that follows then returns 0 or an error and ends the reading.
    bool WaitReadable(int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!stop_) {
            if (poll(&p, 1, 20) > 0) {
                return true;
            }
        }
        return false;
    }

    void Serve() {
        while (WaitReadable(listener_)) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::string request;
            char buffer[512];
            while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                // Recorded before the answer is sent, so a test that has its answer finds the
                // request in Requests().
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            if (silent_) {
                // The connection is held open without a byte until the destructor runs. Closing it
                // would look like an empty answer, and the client's time-out would go untested.
                while (!stop_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            } else {
                // Without Nagle's delay, and with the pause after each piece, the pieces leave as
                // separate segments instead of being merged.
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                for (const std::string& piece : pieces_) {
                    // A client that has given up closes its end; MSG_NOSIGNAL turns the SIGPIPE
                    // that would kill the test program into an error that ends the loop.
                    if (stop_ || send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                }
            }
            close(fd);
        }
    }

    std::vector<std::string> pieces_;
    bool silent_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Both time limits are roomy, so a test that lowers one of them knows which limit ended the
// lookup.
GeoLocationSettings ServiceSettings(const FakeGeoService& service) {
    GeoLocationSettings settings;
    settings.Key = "K3y";
    settings.Host = "127.0.0.1";
    settings.Port = service.Port();
    settings.ReadTimeoutMs = 2000;
    settings.TotalTimeoutMs = 5000;
    return settings;
}

// The break inside "New\r York" and those at the end are dropped, then GeoCsv adds a single line
// end of its own. The target in the request names port 8010 although the connection goes to
// settings.Port: the two are independent.
TEST_F(GeoLocationTest, WebServiceAnswerIsTheReplyWithItsLineBreaksRemoved) {
    FakeGeoService service({"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n",
                            "US,NY,New\r York,10001,40.7,-74.0,501,212,\"ISP\",\"Org\"\r\n", "\n"});
    EXPECT_EQ(GeoCsv(ServiceSettings(service), "10.0.0.1"),
              "US,NY,New York,10001,40.7,-74.0,501,212,\"ISP\",\"Org\"\r\n");
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0],
              "GET http://127.0.0.1:8010/f?l=K3y&i=10.0.0.1 HTTP/1.0\r\n\r\n");
}

// The blank line that ends the header arrives over four pieces, so the client has to search all it
// has gathered, not just the latest read. GeoWebLookup returns the bare body; the line end is
// added by GeoCsv.
TEST_F(GeoLocationTest, HeaderBlockSplitAcrossReadsStillYieldsTheBody) {
    FakeGeoService service(
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r", "\n", "\r", "\nbody,line"});
    GeoLocationSettings settings = ServiceSettings(service);
    EXPECT_EQ(GeoWebLookup(settings, GeoWebTarget(settings, "10.0.0.1")), "body,line");
}

TEST_F(GeoLocationTest, UnusableWebAnswersFallBackToTheLocalDatabase) {
    // In order: no body, a body of line breaks only, a header block that never ends, an error
    // status, a four-digit status that must not pass for 200, text without a header, and a
    // connection closed without a byte. The single request counted for each shows that the service
    // was asked and not asked again.
    const std::vector<std::string> answers[] = {
        {"HTTP/1.0 200 OK\r\n\r\n"},
        {"HTTP/1.0 200 OK\r\n\r\n\r\n\r\n"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n"},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\n<html>error</html>"},
        {"HTTP/1.0 2000 OK\r\n\r\nnot,a,status"},
        {"US,NY,no,header,block"},
        {},
    };
    for (const auto& answer : answers) {
        FakeGeoService service(answer);
        EXPECT_EQ(GeoCsv(ServiceSettings(service), "10.0.0.1"), kMunichLine)
            << (answer.empty() ? "(closed)" : answer[0]);
        EXPECT_EQ(service.Requests().size(), 1u);
    }
}

TEST_F(GeoLocationTest, InvalidAddressOrUnsafeKeySendsNoRequest) {
    FakeGeoService service({"HTTP/1.0 200 OK\r\n\r\nweb,line"});
    GeoLocationSettings settings = ServiceSettings(service);
    // A bad address gives the empty line even though key and service are in order; the one with a
    // line break would otherwise add a header line to the request. A key with a blank only rules
    // out the service, so the database still answers.
    for (const char* address :
         {"1.2.3", "1.2.3.4\r\nX: y", "::1", "999.1.1.1", "10.0.0.1 HTTP/1.1"}) {
        EXPECT_EQ(GeoCsv(settings, address), kEmptyLine) << address;
    }
    GeoLocationSettings spaced = settings;
    spaced.Key = "a b";
    EXPECT_EQ(GeoCsv(spaced, "10.0.0.1"), kMunichLine);
    GeoLocationSettings noKey = settings;
    noKey.Key.clear();
    EXPECT_EQ(GeoCsv(noKey, "10.0.0.1"), kMunichLine);
    EXPECT_TRUE(service.Requests().empty());

    // The control: the same service does answer a good request, so the empty list above was not
    // due to an unreachable service.
    EXPECT_EQ(GeoCsv(settings, "10.0.0.1"), "web,line\r\n");
    EXPECT_EQ(service.Requests().size(), 1u);
}

TEST_F(GeoLocationTest, SilentServiceIsGivenUpAfterTheReadTimeOut) {
    FakeGeoService service({}, true);
    GeoLocationSettings settings = ServiceSettings(service);
    settings.ReadTimeoutMs = 300;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GeoCsv(settings, "192.0.2.7"),
              "United States,CA,Mountain View,94043,37.386002,-122.083801,807,650,\"\",\"\"\r\n");
    // Three seconds lie between the read limit of 300 ms and the total limit of 5000 ms, so only
    // the read limit can meet this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(service.Requests().size(), 1u);
}

// A byte about every 30 ms never lets the read limit of 2000 ms run out, and all 200 pieces would
// take some 6 seconds. Only the total limit of 300 ms can end the lookup within the 3 seconds
// allowed.
TEST_F(GeoLocationTest, TricklingServiceIsGivenUpAtTheTotalTimeOut) {
    std::vector<std::string> trickle(200, "x");
    FakeGeoService service(trickle);
    GeoLocationSettings settings = ServiceSettings(service);
    settings.TotalTimeoutMs = 300;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GeoCsv(settings, "10.0.0.1"), kMunichLine);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The limit counts the header too: of 1024 bytes 19 are header, which leaves 1005 of the body. The
// shortened answer is still used.
TEST_F(GeoLocationTest, OverlongAnswerIsCutAtTheSizeLimit) {
    const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
    FakeGeoService service({header, std::string(100000, 'a')});
    GeoLocationSettings settings = ServiceSettings(service);
    settings.MaxAnswerBytes = 1024;
    EXPECT_EQ(GeoWebLookup(settings, GeoWebTarget(settings, "10.0.0.1")),
              std::string(1024 - header.size(), 'a'));
}

TEST_F(GeoLocationTest, UnreachableServiceFallsBackToTheLocalDatabase) {
    // A port that was just free: nothing listens there.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);

    GeoLocationSettings settings;
    settings.Key = "K3y";
    settings.Host = "127.0.0.1";
    settings.Port = ntohs(address.sin_port);
    EXPECT_EQ(GeoCsv(settings, "10.0.0.1"), kMunichLine);
    // The first lookup fails at connecting, this one already at resolving the name: the .invalid
    // domain is reserved and never resolves.
    settings.Host = "no-such-host.invalid";
    EXPECT_EQ(GeoCsv(settings, "10.0.0.1"), kMunichLine);
}

// Only key and host are set on the server side; the connection port is then 80, while the target
// still names 8010.
TEST(GeoLocationSettingsTest, TakenFromTheServerSettings) {
    ServerSettings server;
    server.GeoLocationKey = "key";
    server.GeoLocationHost = "geo.example.net";
    GeoLocationSettings geo = GeoLocationSettingsFrom(server);
    EXPECT_EQ(geo.Key, "key");
    EXPECT_EQ(geo.Host, "geo.example.net");
    EXPECT_EQ(geo.Port, 80);
    EXPECT_EQ(GeoWebTarget(geo, "1.2.3.4"), "http://geo.example.net:8010/f?l=key&i=1.2.3.4");
}

}  // namespace
