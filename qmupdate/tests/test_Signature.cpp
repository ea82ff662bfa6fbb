// Signed manifests: what verifies and what does not, the versions they name, the release tool
// that makes the key pair and the manifests (and agrees with OpenSSL's own tool), and the key the
// shipped updater holds.
#include "qmupdate/Signature.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/ProductVersion.h"
#include "qmupdate/UpdateManifest.h"
#include "qmupdate/UpdateSource.h"
#include "qmupdate/tests/UpdateServer.h"
#include "tests/support/TempFolder.h"

using updatetest::WriteFile;

namespace {

// Follows what decides whether an update counts, from the bottom up: a bare signature over bytes,
// the parsing and order of versions, the manifest that ties a version to an archive's digest, and
// the command-line tool that writes such manifests. The fixture gives each test two fresh key
// pairs and a small file; one pair signs what must verify, the other what must be refused. The
// tests of versions and of the built-in release source need no keys, so they run without the
// fixture.
class Signature : public ::testing::Test {
protected:
    void SetUp() override {
        // The key pairs are made while the fixture is constructed; a failure there only leaves ok
        // false, so it has to stop the test here, before anything is signed with unset keys.
        ASSERT_TRUE(m_keys.ok);
        m_file = m_temp.File("qmupdate.dat");
        // Nothing in these tests unpacks the file, so any bytes will do; they are only hashed and
        // signed.
        ASSERT_TRUE(WriteFile(m_file, "PK\3\4 an archive's bytes"));
    }

    qmtest::TempFolder m_temp;
    updatetest::TestKeys m_keys;
    std::string m_file;
};

TEST_F(Signature, OnlyTheKeysSignatureOverTheSameBytesVerifies) {
    const std::string message = "a message";
    const std::string good = qmupdate::Sign(m_keys.pair.privatePem, message).value_or("");
    // A failed signing becomes an empty string above. Stopping here keeps the refusals below from
    // passing merely because there was no signature to begin with.
    ASSERT_EQ(good.size(), qmupdate::kSignatureSize);
    EXPECT_TRUE(qmupdate::VerifySignature(m_keys.pair.publicPem, message, good));

    EXPECT_FALSE(
        qmupdate::VerifySignature(m_keys.pair.publicPem, message,
                                  qmupdate::Sign(m_keys.other.privatePem, message).value_or("")));
    EXPECT_FALSE(qmupdate::VerifySignature(m_keys.other.publicPem, message, good));
    // The length has to be exact: one byte short, one byte long and empty are each refused.
    EXPECT_FALSE(qmupdate::VerifySignature(m_keys.pair.publicPem, message, good.substr(1)));
    EXPECT_FALSE(qmupdate::VerifySignature(m_keys.pair.publicPem, message, good + "x"));
    EXPECT_FALSE(qmupdate::VerifySignature(m_keys.pair.publicPem, message, ""));
    // One changed byte of the message, the last, is enough to fail.
    EXPECT_FALSE(qmupdate::VerifySignature(m_keys.pair.publicPem, "a messagf", good));
    EXPECT_FALSE(qmupdate::VerifySignature(m_keys.pair.publicPem, "", good));
    // A private key is no public key, and no key is none.
    EXPECT_FALSE(qmupdate::VerifySignature(m_keys.pair.privatePem, message, good));
    EXPECT_FALSE(qmupdate::VerifySignature("", message, good));
    // An empty message is refused at signing already: no value comes back.
    EXPECT_FALSE(qmupdate::Sign(m_keys.pair.privatePem, ""));
}

TEST_F(Signature, KeysOfAnotherKindAreRefused) {
    // A well-formed key of another algorithm, so the refusals below come from its kind and not
    // from damaged PEM text.
    const std::string rsa = m_temp.File("rsa.pem");
    ASSERT_TRUE(
        updatetest::Run("openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 "
                        "-out '" +
                        rsa + "'"));
    const std::string rsaPrivate = qmtest::ReadFileText(rsa);
    EXPECT_FALSE(qmupdate::Sign(rsaPrivate, "a message"));
    ASSERT_TRUE(updatetest::Run("openssl pkey -in '" + rsa + "' -pubout -out '" + rsa + ".pub'"));
    EXPECT_FALSE(qmupdate::IsPublicKey(qmtest::ReadFileText(rsa + ".pub")));
    EXPECT_TRUE(qmupdate::IsPublicKey(m_keys.pair.publicPem));
    // The public half can be derived again from the private key, down to the same PEM text.
    EXPECT_EQ(qmupdate::PublicKeyOf(m_keys.pair.privatePem), m_keys.pair.publicPem);
}

TEST(UpdateVersion, ParsesOneToFourNumbersAndComparesThemInOrder) {
    struct Case {
        const char* text;
        const char* parsed;  // null: refused
    };
    const Case cases[] = {
        {"4.1.0.0", "4.1.0.0"},  {"4.1", "4.1.0.0"},
        {"4", "4.0.0.0"},        {"4294967295.0.0.1", "4294967295.0.0.1"},
        {"4294967296", nullptr}, {"", nullptr},
        {"4.", nullptr},         {".4", nullptr},
        {"4..1", nullptr},       {"1.2.3.4.5", nullptr},
        {" 4.1", nullptr},       {"4.1\n", nullptr},
        {"-4.1", nullptr},       {"4.1a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<qmupdate::CVersion> version = qmupdate::CVersion::Parse(c.text);
        ASSERT_EQ(version.has_value(), c.parsed != nullptr);
        if (version) {
            EXPECT_EQ(version->ToString(), c.parsed);
        }
    }
    // Dereferences without a check, so give it only texts that parse.
    const auto v = [](const char* text) { return *qmupdate::CVersion::Parse(text); };
    // Number by number, never as text.
    EXPECT_GT(v("4.10"), v("4.9"));
    EXPECT_GT(v("4.0.497.5"), v("4.0.497.4"));
    // The first number that differs decides, however large the ones after it are.
    EXPECT_GT(v("5"), v("4.4294967295"));
    EXPECT_EQ(v("4.1"), v("4.1.0.0"));
    // Equal versions are not greater, whichever way they were written.
    EXPECT_FALSE(v("4.1") > v("4.1.0.0"));
}

TEST(UpdateVersion, TheInstalledVersionIsTheRecordedOneElseTheUpdatersOwn) {
    qmtest::TempFolder temp;
    // The slash is needed: the record's file name is appended directly to this path.
    const std::string install = temp.Path() + "/";
    const qmupdate::CVersion own(qm::kProductVersionMajor, qm::kProductVersionMinor,
                                 qm::kProductVersionPatch, qm::kProductVersionTweak);
    EXPECT_EQ(qmupdate::InstalledVersion(install), own);
    ASSERT_TRUE(WriteFile(install + qmupdate::kInstalledVersionFile, "4.2.1.0\n"));
    EXPECT_EQ(qmupdate::InstalledVersion(install).ToString(), "4.2.1.0");
    // The line end has to be taken off before parsing, since Parse itself refuses "4.1\n".
    ASSERT_TRUE(WriteFile(install + qmupdate::kInstalledVersionFile, "4.3\r\n"));
    EXPECT_EQ(qmupdate::InstalledVersion(install).ToString(), "4.3.0.0");
    // A record that does not parse counts as no record at all.
    ASSERT_TRUE(WriteFile(install + qmupdate::kInstalledVersionFile, "garbage\n"));
    EXPECT_EQ(qmupdate::InstalledVersion(install), own);
}

TEST_F(Signature, AManifestCountsOnlyInItsExactFormUnderTheKey) {
    const std::string digest = qmupdate::FileSha256(m_file);
    ASSERT_EQ(digest.size(), 64u);
    const qmupdate::CUpdateManifest manifest{*qmupdate::CVersion::Parse("4.1"), digest};
    const std::string good = qmupdate::SignManifest(m_keys.pair.privatePem, manifest).value_or("");
    const std::string body = qmupdate::ManifestBody(manifest);
    // These are the exact bytes that get signed, line ends included; the short "4.1" is written
    // out in full.
    ASSERT_EQ(body, "Quillmere update\nversion 4.1.0.0\nsha256 " + digest + "\n");
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    ASSERT_EQ(good.rfind(body + "signature ", 0), 0u) << good;

    const std::optional<qmupdate::CUpdateManifest> read =
        qmupdate::ReadSignedManifest(m_keys.pair.publicPem, good);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version.ToString(), "4.1.0.0");
    EXPECT_EQ(read->sha256, digest);

    std::string olderVersion = good;
    // Both version texts have 7 characters, so the layout stays intact and only the signed content
    // differs.
    olderVersion.replace(olderVersion.find("4.1.0.0"), 7, "4.0.0.0");
    std::string otherDigest = good;
    // The body ends with the digest and a line end, so size() - 2 is the digest's last digit; it
    // is swapped for one that surely differs.
    otherDigest[body.size() - 2] = otherDigest[body.size() - 2] == '0' ? '1' : '0';
    std::string upperHex = good;
    // Skips the 10 characters of "signature ", so the body stays as it was signed and only the
    // spelling of the signature changes.
    for (size_t i = body.size() + 10; i < upperHex.size(); ++i) {
        upperHex[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperHex[i])));
    }
    const std::string cases[] = {
        olderVersion,
        otherDigest,
        upperHex,
        good + "\n",
        good.substr(0, good.size() - 1),
        "\n" + good,
        good.substr(body.size()),
        body,
        qmupdate::SignManifest(m_keys.other.privatePem, manifest).value_or("x"),
        // The archive's bare signature, as updaters of old took it.
        qmupdate::Sign(m_keys.pair.privatePem, qmtest::ReadFileText(m_file)).value_or("x"),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(qmupdate::ReadSignedManifest(m_keys.pair.publicPem, text));
    }
    EXPECT_FALSE(qmupdate::ReadSignedManifest(m_keys.other.publicPem, good));
    // Signing checks the digest's form too: "abc" is not the 64 digits of a SHA-256.
    EXPECT_FALSE(qmupdate::SignManifest(m_keys.pair.privatePem, {manifest.version, "abc"}));
    EXPECT_EQ(qmupdate::FileSha256(m_temp.File("none")), "");
}

TEST_F(Signature, TheReleaseToolSignsWhatTheUpdaterAndOpenSslVerify) {
    const std::string tool = QM_SIGN_BINARY;
    const std::string privateKey = m_temp.File("release.key");
    const std::string publicKey = m_temp.File("release.pub");
    // Run reports only whether the command ended with status 0, so the refusals below rely on the
    // tool's exit status. The quotes keep each path one argument for the shell.
    ASSERT_TRUE(updatetest::Run("'" + tool + "' keygen '" + privateKey + "' '" + publicKey + "'"));
    struct stat info {};
    ASSERT_EQ(stat(privateKey.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // An existing key is never overwritten.
    EXPECT_FALSE(updatetest::Run("'" + tool + "' keygen '" + privateKey + "' '" +
                                 m_temp.File("again.pub") + "'"));
    // A version is needed, and it must be one.
    EXPECT_FALSE(updatetest::Run("'" + tool + "' sign '" + privateKey + "' '" + m_file + "'"));
    EXPECT_FALSE(updatetest::Run("'" + tool + "' sign '" + privateKey + "' '" + m_file + "' 4.x"));

    ASSERT_TRUE(
        updatetest::Run("'" + tool + "' sign '" + privateKey + "' '" + m_file + "' 4.2.0.1"));
    // The tool puts the manifest beside the archive, under the same name plus ".sig". The verify
    // command below is given no manifest path and depends on that place.
    const std::string manifest = qmtest::ReadFileText(m_file + ".sig");
    const std::optional<qmupdate::CUpdateManifest> read =
        qmupdate::ReadSignedManifest(qmtest::ReadFileText(publicKey), manifest);
    ASSERT_TRUE(read) << manifest;
    EXPECT_EQ(read->version.ToString(), "4.2.0.1");
    EXPECT_EQ(read->sha256, qmupdate::FileSha256(m_file));
    EXPECT_TRUE(updatetest::Run("'" + tool + "' verify '" + publicKey + "' '" + m_file + "'"));
    // The digest agrees with OpenSSL's, and a body signed by OpenSSL's tool counts as well.
    EXPECT_TRUE(updatetest::Run("openssl dgst -sha256 -r '" + m_file + "' | grep -q '^" +
                                read->sha256 + " '"));
    const std::string body = m_temp.File("body");
    ASSERT_TRUE(WriteFile(body, qmupdate::ManifestBody(*read)));
    // With -rawin OpenSSL signs the body itself instead of taking the input for a finished digest.
    ASSERT_TRUE(updatetest::Run("openssl pkeyutl -sign -inkey '" + privateKey + "' -rawin -in '" +
                                body + "' -out '" + m_temp.File("openssl.sig") + "'"));
    const std::string opensslSignature = qmtest::ReadFileText(m_temp.File("openssl.sig"));
    EXPECT_TRUE(qmupdate::VerifySignature(qmtest::ReadFileText(publicKey),
                                          qmupdate::ManifestBody(*read), opensslSignature));

    // Has to come last, as it overwrites the file that the checks above use. The manifest stays as
    // it was, so its digest no longer fits.
    ASSERT_TRUE(WriteFile(m_file, "changed"));
    EXPECT_FALSE(updatetest::Run("'" + tool + "' verify '" + publicKey + "' '" + m_file + "'"));
}

TEST(ReleaseSource, TheShippedUpdaterHoldsAnEd25519KeyAndFetchesOverHttps) {
    const qmupdate::CUpdateSource source = qmupdate::GetUpdateSource();
    EXPECT_TRUE(qmupdate::IsPublicKey(source.publicKeyPem)) << source.publicKeyPem;
    // Fatal because the addresses below are compared with texts built from this same host: an
    // empty one would match them all.
    ASSERT_FALSE(source.host.empty());
    EXPECT_EQ(source.ArchiveAddress(), "https://" + source.host + "/qmupdate.dat");
    EXPECT_EQ(source.SignatureAddress(), "https://" + source.host + "/qmupdate.dat.sig");
    EXPECT_EQ(source.SetupAddress(), "https://" + source.host + "/QuillmereSetup.exe");
    // The tests' own certificate authority is given through such a file; the shipped source must
    // name none.
    EXPECT_TRUE(source.caFile.empty());
}

}  // namespace
