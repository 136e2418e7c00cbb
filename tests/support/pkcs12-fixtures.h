#pragma once

#include <string>

namespace tessaly::test {

/// What a generated PKCS#12 file holds.
enum class PKCS12Kind {
    /// A self-signed certificate for localhost (names localhost and
    /// 127.0.0.1) with its key, encrypted the way current tools do (AES).
    identity,
    /// The same, in the older layout whose certificates are RC2-encrypted.
    legacyIdentity,
    /// A valid PKCS#12 file holding the certificate but no key.
    certificateOnly,
    /// A file of bytes that are not PKCS#12 at all.
    notPKCS12,
};

/// A file written by writePKCS12.
struct PKCS12Fixture {
    std::string path;
    /// The pass phrase the file was protected with.
    std::string passphrase;
    /// The certificate in DER form, to compare with what a server presents
    /// (empty for notPKCS12).
    std::string certificateDER;
};

/// Generates a fresh key and certificate and writes a PKCS#12 file of the
/// given kind to `path` (creating its folder). A wrong pass phrase is tested
/// by loading an `identity` with another one.
PKCS12Fixture writePKCS12(const std::string& path, PKCS12Kind kind = PKCS12Kind::identity,
                          const std::string& passphrase = "tessaly-fixture-pass");

}  // namespace tessaly::test
