/*
 * Builds PKCS#12 test files with OpenSSL. writePKCS12 generates a P-256 key and a self-signed
 * localhost certificate for it, packs both (or only the certificate) into a PKCS#12 structure,
 * DER-encodes it and writes it with owner-only permissions. Every OpenSSL failure goes through
 * fail, which throws with OpenSSL's queued error text. The unique_ptr aliases free each OpenSSL
 * object when it goes out of scope. The legacy kind needs RC2, so it is built in a separate
 * library context that loads the legacy and default providers once per process.
 */
#include "tests/support/pkcs12-fixtures.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tests/support/temp-dir.h"

namespace tessaly::test {

namespace {

// Carries the free function in the type, so each pointer alias frees with the matching OpenSSL
// call without storing a function pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PKCS12Pointer = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

// Reports the oldest error on OpenSSL's queue; ERR_error_string_n cuts longer messages to fit the
// 256-byte buffer.
[[noreturn]] void fail(const std::string& what) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error("PKCS#12 fixture: " + what + ": " + text);
}

// The certificate is both issuer and subject here, as fits a self-signed one; X509_add_ext stores
// a copy, so the extension made here is freed afterwards.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
        fail("extension");
    }
    X509_EXTENSION_free(extension);
}

CertificatePointer selfSignedLocalhost(EVP_PKEY* key) {
    CertificatePointer certificate(X509_new());
    // Version value 2 means X.509 v3, which the extensions added below require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Valid from one hour in the past until 365 days (31,536,000 s) ahead, so the certificate is
    // already valid when it is written.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer name equal to subject name, plus signing with the certificate's own key, makes it
    // self-signed.
    X509_set_issuer_name(certificate.get(), name);
    addExtension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    if (X509_sign(certificate.get(), key, EVP_sha256()) == 0) {
        fail("sign");
    }
    return certificate;
}

// RC2 lives in OpenSSL's legacy provider. The fixture loads it into a
// library context of its own, so that the process's default context stays
// as the code under test left it.
OSSL_LIB_CTX* legacyContext() {
    // The statics make the context and both providers load once per process; the default provider
    // is loaded next to the legacy one because the legacy provider supplies only the old
    // algorithms.
    static OSSL_LIB_CTX* context = nullptr;
    static OSSL_PROVIDER* legacy = nullptr;
    static OSSL_PROVIDER* standard = nullptr;
    if (context == nullptr) {
        context = OSSL_LIB_CTX_new();
        legacy = OSSL_PROVIDER_load(context, "legacy");
        standard = OSSL_PROVIDER_load(context, "default");
        if (legacy == nullptr || standard == nullptr) {
            fail("legacy provider");
        }
        // Released at exit, before OpenSSL's own clean-up.
        std::atexit([] {
            OSSL_PROVIDER_unload(legacy);
            OSSL_PROVIDER_unload(standard);
            OSSL_LIB_CTX_free(context);
        });
    }
    return context;
}

std::string derOf(X509* certificate) {
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied into a string
    // and then released with OPENSSL_free.
    unsigned char* bytes = nullptr;
    int length = i2d_X509(certificate, &bytes);
    if (length <= 0) {
        fail("DER");
    }
    std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return der;
}

}  // namespace

PKCS12Fixture writePKCS12(const std::string& path, PKCS12Kind kind, const std::string& passphrase) {
    // certificateDER starts empty, and the notPKCS12 path returns before any key is made, so it
    // stays empty there.
    PKCS12Fixture fixture{path, passphrase, ""};
    if (kind == PKCS12Kind::notPKCS12) {
        writeFile(path, "-----BEGIN NOTHING-----\nthis is not a PKCS#12 file\n");
        return fixture;
    }

    KeyPointer key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("key");
    }
    CertificatePointer certificate = selfSignedLocalhost(key.get());
    fixture.certificateDER = derOf(certificate.get());

    PKCS12Pointer p12;
    switch (kind) {
        case PKCS12Kind::identity:
            // The zero algorithm, iteration and key-type arguments leave the choices to OpenSSL's
            // defaults.
            p12.reset(PKCS12_create(passphrase.c_str(), "localhost", key.get(), certificate.get(),
                                    nullptr, 0, 0, 0, 0, 0));
            break;
        case PKCS12Kind::legacyIdentity:
            // Key bag in 3DES, certificate bag in 40-bit RC2, 2048 encryption iterations and one
            // MAC iteration, all resolved in legacyContext so the default context never loads RC2.
            p12.reset(PKCS12_create_ex(
                passphrase.c_str(), "localhost", key.get(), certificate.get(), nullptr,
                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, 2048, 1, 0,
                legacyContext(), nullptr));
            break;
        case PKCS12Kind::certificateOnly:
            // A null key gives a valid file holding only the certificate bag.
            p12.reset(PKCS12_create(passphrase.c_str(), "localhost", nullptr, certificate.get(),
                                    nullptr, 0, 0, 0, 0, 0));
            break;
        // Listed so the switch names every enumerator; the early return above means this case is
        // never reached.
        case PKCS12Kind::notPKCS12:
            break;
    }
    if (!p12) {
        fail("create");
    }
    unsigned char* bytes = nullptr;
    int length = i2d_PKCS12(p12.get(), &bytes);
    if (length <= 0) {
        fail("encode");
    }
    writeFile(path, std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length)));
    OPENSSL_free(bytes);
    // As the certificate script writes it: the key is the user's alone.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return fixture;
}

}  // namespace tessaly::test
