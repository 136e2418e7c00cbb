#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"

namespace tessaly {

/// A certificate with its private key, as imported from a PKCS#12 file; the
/// listener serves it. Copies share the same OpenSSL objects.
struct TLSIdentity {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> privateKey;
    /// Further certificates of the file (intermediates), sent after the certificate.
    std::vector<std::shared_ptr<X509>> chain;
};

/// Finds the pass phrase of the service's PKCS#12 file and imports its identity.
namespace TLSIdentityLoader {

/// The pass phrase of the settings when set and not empty; otherwise the
/// trimmed contents of their pass-phrase file, or nothing when that file does
/// not exist. Throws when the file exists but cannot be read as UTF-8 text.
std::optional<std::string> password(const Settings& settings);

/// Imports the identity of the PKCS#12 file at `p12Path` (a leading tilde is
/// expanded). An absent pass phrase is not the same as an empty one. Throws
/// the file system's error when the file cannot be read, and
/// ServiceError::internalError when it cannot be imported or holds no identity.
TLSIdentity loadIdentity(const std::string& p12Path, const std::optional<std::string>& password);

/// Of the identity file and the pass-phrase file of the settings, those
/// that exist and that the group or others may read: a key anyone on the
/// computer can copy lets them impersonate the service.
std::vector<std::string> filesReadableByOthers(const Settings& settings);

}  // namespace TLSIdentityLoader

}  // namespace tessaly
