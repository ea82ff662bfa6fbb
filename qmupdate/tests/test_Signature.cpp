// Detached Ed25519 signatures: what verifies and what does not, the release tool that makes the
// key pair and the signatures (and agrees with OpenSSL's own tool), and the key the shipped
// updater holds.
#include "qmupdate/Signature.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "qmupdate/UpdateSource.h"
#include "qmupdate/tests/UpdateServer.h"
#include "tests/support/TempFolder.h"

using updatetest::WriteFile;

namespace {

class Signature : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_keys.ok);
        m_file = m_temp.File("qmupdate.dat");
        ASSERT_TRUE(WriteFile(m_file, "PK\3\4 an archive's bytes"));
    }

    qmtest::TempFolder m_temp;
    updatetest::TestKeys m_keys;
    std::string m_file;
};

TEST_F(Signature, OnlyTheKeysSignatureOverTheSameBytesVerifies) {
    const std::string good = m_keys.Sign(m_file);
    ASSERT_EQ(good.size(), qmupdate::kSignatureSize);
    EXPECT_TRUE(qmupdate::VerifyFileSignature(m_keys.pair.publicPem, m_file, good));

    EXPECT_FALSE(
        qmupdate::VerifyFileSignature(m_keys.pair.publicPem, m_file, m_keys.SignWithOther(m_file)));
    EXPECT_FALSE(qmupdate::VerifyFileSignature(m_keys.other.publicPem, m_file, good));
    EXPECT_FALSE(qmupdate::VerifyFileSignature(m_keys.pair.publicPem, m_file, good.substr(1)));
    EXPECT_FALSE(qmupdate::VerifyFileSignature(m_keys.pair.publicPem, m_file, good + "x"));
    EXPECT_FALSE(qmupdate::VerifyFileSignature(m_keys.pair.publicPem, m_file, ""));
    // A private key is no public key, and no key is none.
    EXPECT_FALSE(qmupdate::VerifyFileSignature(m_keys.pair.privatePem, m_file, good));
    EXPECT_FALSE(qmupdate::VerifyFileSignature("", m_file, good));

    ASSERT_TRUE(WriteFile(m_file, "PK\3\4 an archive's bytez"));
    EXPECT_FALSE(qmupdate::VerifyFileSignature(m_keys.pair.publicPem, m_file, good));
    ASSERT_TRUE(WriteFile(m_file, ""));
    EXPECT_FALSE(qmupdate::VerifyFileSignature(m_keys.pair.publicPem, m_file, good));
    EXPECT_FALSE(qmupdate::VerifyFileSignature(m_keys.pair.publicPem, m_temp.File("none"), good));
}

TEST_F(Signature, KeysOfAnotherKindAreRefused) {
    const std::string rsa = m_temp.File("rsa.pem");
    ASSERT_TRUE(
        updatetest::Run("openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 "
                        "-out '" +
                        rsa + "'"));
    const std::string rsaPrivate = qmtest::ReadFileText(rsa);
    EXPECT_FALSE(qmupdate::SignFile(rsaPrivate, m_file));
    ASSERT_TRUE(updatetest::Run("openssl pkey -in '" + rsa + "' -pubout -out '" + rsa + ".pub'"));
    EXPECT_FALSE(qmupdate::IsPublicKey(qmtest::ReadFileText(rsa + ".pub")));
    EXPECT_TRUE(qmupdate::IsPublicKey(m_keys.pair.publicPem));
    EXPECT_EQ(qmupdate::PublicKeyOf(m_keys.pair.privatePem), m_keys.pair.publicPem);
}

TEST_F(Signature, TheReleaseToolSignsWhatTheUpdaterAndOpenSslVerify) {
    const std::string tool = QM_SIGN_BINARY;
    const std::string privateKey = m_temp.File("release.key");
    const std::string publicKey = m_temp.File("release.pub");
    ASSERT_TRUE(updatetest::Run("'" + tool + "' keygen '" + privateKey + "' '" + publicKey + "'"));
    struct stat info {};
    ASSERT_EQ(stat(privateKey.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // An existing key is never overwritten.
    EXPECT_FALSE(updatetest::Run("'" + tool + "' keygen '" + privateKey + "' '" +
                                 m_temp.File("again.pub") + "'"));

    ASSERT_TRUE(updatetest::Run("'" + tool + "' sign '" + privateKey + "' '" + m_file + "'"));
    const std::string signature = qmtest::ReadFileText(m_file + ".sig");
    EXPECT_TRUE(qmupdate::VerifyFileSignature(qmtest::ReadFileText(publicKey), m_file, signature));
    EXPECT_TRUE(updatetest::Run("'" + tool + "' verify '" + publicKey + "' '" + m_file + "'"));
    EXPECT_TRUE(updatetest::Run("openssl pkeyutl -verify -pubin -inkey '" + publicKey +
                                "' -rawin -in '" + m_file + "' -sigfile '" + m_file + ".sig'"));
    // Signed by OpenSSL's tool: the updater takes it as well.
    ASSERT_TRUE(updatetest::Run("openssl pkeyutl -sign -inkey '" + privateKey + "' -rawin -in '" +
                                m_file + "' -out '" + m_temp.File("openssl.sig") + "'"));
    EXPECT_TRUE(qmupdate::VerifyFileSignature(qmtest::ReadFileText(publicKey), m_file,
                                              qmtest::ReadFileText(m_temp.File("openssl.sig"))));

    ASSERT_TRUE(WriteFile(m_file, "changed"));
    EXPECT_FALSE(updatetest::Run("'" + tool + "' verify '" + publicKey + "' '" + m_file + "'"));
}

TEST(ReleaseSource, TheShippedUpdaterHoldsAnEd25519KeyAndFetchesOverHttps) {
    const qmupdate::CUpdateSource source = qmupdate::GetUpdateSource();
    EXPECT_TRUE(qmupdate::IsPublicKey(source.publicKeyPem)) << source.publicKeyPem;
    ASSERT_FALSE(source.host.empty());
    EXPECT_EQ(source.ArchiveAddress(), "https://" + source.host + "/qmupdate.dat");
    EXPECT_EQ(source.SignatureAddress(), "https://" + source.host + "/qmupdate.dat.sig");
    EXPECT_EQ(source.SetupAddress(), "https://" + source.host + "/QuillmereSetup.exe");
    EXPECT_TRUE(source.caFile.empty());
}

}  // namespace
