#pragma once

#include <QString>

#include <optional>

namespace qb {

// Protected form of a secret at rest: "qbp1:" + base64(nonce + secretbox of the padded UTF-8 text)
// under a random per-user key in $XDG_CONFIG_HOME/quillbarrow/key (default ~/.config; the file
// 0600, its folder 0700, created on first use).
inline constexpr char kSecretPrefix[] = "qbp1:";

// The key file's path.
QString SecretKeyPath();

// The protected form of clear; nullopt when the key cannot be read or created.
std::optional<QString> ProtectSecret(const QString& clear);

// The clear text; nullopt when stored lacks the prefix, is damaged, or was made under another key.
std::optional<QString> UnprotectSecret(const QString& stored);

} // namespace qb
