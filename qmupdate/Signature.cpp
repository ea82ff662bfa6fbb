/*
 * Makes and checks Ed25519 signatures through OpenSSL's EVP calls, with keys taken and given as
 * PEM text. Keys that arrive as text go through ReadKey, which turns away other kinds before they
 * can sign, verify or yield a public half. A failure comes back as false or an empty optional,
 * without a reason. No state is kept between calls: each OpenSSL object belongs to a unique_ptr of
 * the function that made it, so the early returns free it too.
 */
#include "qmupdate/Signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace qmupdate {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Key ReadKey(const std::string& pem, bool isPrivate) {
    // The BIO reads the string's own memory without copying it, so pem must outlive bio; here both
    // last until the return.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return nullptr;
    }
    Key key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // Only Ed25519: a key of another kind would make another scheme's signatures count.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        key.reset();
    }
    return key;
}

std::optional<std::string> WritePem(EVP_PKEY* key, bool isPrivate) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        (isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                   : PEM_write_bio_PUBKEY(bio.get(), key)) != 1) {
        return std::nullopt;
    }
    char* data = nullptr;
    // The pointer leads into the BIO's memory and the text has no ending null, so it is copied by
    // length before bio is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace

bool VerifySignature(const std::string& publicKeyPem, const std::string& message,
                     const std::string& signature) {
    if (signature.size() != kSignatureSize || message.empty()) {
        return false;
    }
    Key key = ReadKey(publicKeyPem, false);
    Context context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 hashes within its own scheme; OpenSSL then
    // takes the message in one call, not in pieces.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // A mismatch gives 0 and other errors may give a negative number, so only an exact 1 counts as
    // valid.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

bool IsPublicKey(const std::string& publicKeyPem) {
    return ReadKey(publicKeyPem, false) != nullptr;
}

std::optional<KeyPair> GenerateKeyPair() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        return std::nullopt;
    }
    std::optional<std::string> privatePem = WritePem(key.get(), true);
    // The generated key holds both halves, so the same object serves for both texts.
    std::optional<std::string> publicPem = WritePem(key.get(), false);
    if (!privatePem || !publicPem) {
        return std::nullopt;
    }
    return KeyPair{*privatePem, *publicPem};
}

std::optional<std::string> PublicKeyOf(const std::string& privatePem) {
    Key key = ReadKey(privatePem, true);
    return key ? WritePem(key.get(), false) : std::nullopt;
}

std::optional<std::string> Sign(const std::string& privatePem, const std::string& message) {
    Key key = ReadKey(privatePem, true);
    Context context(EVP_MD_CTX_new());
    if (!key || message.empty() || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return std::nullopt;
    }
    std::string signature(kSignatureSize, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, which must again be
    // 64.
    size_t size = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        size != kSignatureSize) {
        return std::nullopt;
    }
    return signature;
}

}  // namespace qmupdate
