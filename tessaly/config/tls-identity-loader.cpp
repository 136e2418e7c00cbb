#include "config/tls-identity-loader.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <system_error>

#include "core/paths.h"
#include "core/service-error.h"
#include "text/text.h"

namespace tessaly::TLSIdentityLoader {

namespace {

// Older PKCS#12 files protect their certificates with RC2, which OpenSSL 3
// keeps in its "legacy" provider. It is loaded only for a file that needs it:
// loading it costs a library and its start-up at every launch. Loading any
// provider explicitly stops the implicit loading of "default", so both are
// loaded, once per process. They are unloaded at exit, before OpenSSL's own
// clean-up, which otherwise leaves the legacy provider's child context behind.
void loadLegacyProviders() {
    static OSSL_PROVIDER* legacy = nullptr;
    static OSSL_PROVIDER* standard = nullptr;
    static const bool loaded = [] {
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        standard = OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
        std::atexit([] {
            if (legacy != nullptr) {
                OSSL_PROVIDER_unload(legacy);
            }
            if (standard != nullptr) {
                OSSL_PROVIDER_unload(standard);
            }
        });
        return true;
    }();
    (void)loaded;
}

// The whole file; throws the file system's error, naming the path.
std::string readWholeFile(const std::string& path) {
    auto fail = [&path](int error) {
        throw std::system_error(error, std::generic_category(), path);
    };
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        fail(errno);
    }
    std::string contents;
    char chunk[16384];
    for (;;) {
        ssize_t count = read(descriptor, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            int error = errno;
            close(descriptor);
            fail(error);
        }
        if (count == 0) {
            break;
        }
        contents.append(chunk, static_cast<std::size_t>(count));
    }
    close(descriptor);
    return contents;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

[[noreturn]] void throwImportFailure(const std::string& path) {
    unsigned long code = ERR_get_error();
    int reason = ERR_GET_REASON(code);
    ERR_clear_error();
    if (reason == 0) {
        reason = ERR_R_INTERNAL_ERROR;
    }
    throw ServiceError::internalError("failed to import TLS identity from " + path + ": OSStatus " +
                                      std::to_string(reason));
}

}  // namespace

std::optional<std::string> password(const Settings& settings) {
    if (settings.tlsP12Password && !settings.tlsP12Password->empty()) {
        return settings.tlsP12Password;
    }
    std::string path = expandTilde(settings.tlsP12PasswordFile);
    if (!exists(path)) {
        return std::nullopt;
    }
    std::string contents = readWholeFile(path);
    if (!UnicodeText::isValidUTF8(contents)) {
        throw std::system_error(EILSEQ, std::generic_category(), path);
    }
    return trimmed(contents);
}

std::vector<std::string> filesReadableByOthers(const Settings& settings) {
    std::vector<std::string> files;
    for (const std::string& path :
         {expandTilde(settings.tlsP12Path), expandTilde(settings.tlsP12PasswordFile)}) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            files.push_back(path);
        }
    }
    return files;
}

TLSIdentity loadIdentity(const std::string& p12Path, const std::optional<std::string>& password) {
    std::string path = expandTilde(p12Path);
    std::string data = readWholeFile(path);

    ERR_clear_error();
    const auto* cursor = reinterpret_cast<const unsigned char*>(data.data());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        d2i_PKCS12(nullptr, &cursor, static_cast<long>(data.size())), PKCS12_free);
    if (!p12) {
        throwImportFailure(path);
    }

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    const char* passphrase = password ? password->c_str() : nullptr;
    if (PKCS12_parse(p12.get(), passphrase, &key, &certificate, &others) != 1) {
        // Perhaps an older file's RC2: once more with the legacy provider. A
        // file that fails then too (a wrong pass phrase) reports this error.
        ERR_clear_error();
        loadLegacyProviders();
        if (PKCS12_parse(p12.get(), passphrase, &key, &certificate, &others) != 1) {
            throwImportFailure(path);
        }
    }
    TLSIdentity identity;
    identity.privateKey.reset(key, EVP_PKEY_free);
    identity.certificate.reset(certificate, X509_free);
    for (int i = 0; others != nullptr && i < sk_X509_num(others); ++i) {
        identity.chain.emplace_back(sk_X509_value(others, i), X509_free);
    }
    sk_X509_free(others);
    ERR_clear_error();

    // A certificate without its key (or a key whose certificate is missing)
    // cannot serve as an identity.
    if (!identity.privateKey || !identity.certificate) {
        throw ServiceError::internalError("TLS identity not found in " + path);
    }
    return identity;
}

}  // namespace tessaly::TLSIdentityLoader
