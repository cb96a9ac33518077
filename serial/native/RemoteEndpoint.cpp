// SPDX-License-Identifier: MIT
#include "RemoteEndpoint.h"

#include <array>
#include <cctype>
#include <utility>

namespace dashkin::native {

namespace {

constexpr std::string_view kSeparator = "://";
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

constexpr std::array kSchemes = std::to_array<std::pair<std::string_view, RemoteEndpoint::Protocol>>({
    {"rfc2217", RemoteEndpoint::Protocol::ComPortOption},
    {"tcp", RemoteEndpoint::Protocol::RawTcp},
});

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool sameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A decimal number from first to last digit, without sign or leading zeros.
std::optional<unsigned> canonicalNumber(std::string_view text, unsigned highest)
{
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= highest ? std::optional(value) : std::nullopt;
}

// Calls piece for each part of text between separators; false as soon as
// piece returns false.
template <typename Piece>
bool eachPart(std::string_view text, char separator, Piece piece)
{
    for (;;) {
        const std::size_t end = text.find(separator);
        if (!piece(text.substr(0, end), end == std::string_view::npos)) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(end + 1);
    }
}

bool isIpv4(std::string_view text)
{
    int parts = 0;
    return eachPart(text, '.', [&](std::string_view part, bool) {
               return ++parts <= 4 && canonicalNumber(part, 255).has_value();
           })
           && parts == 4;
}

// Counts the 16-bit groups of a run of colon-separated hex groups; the last
// one may be an IPv4 address, which counts for two.
bool countGroups(std::string_view run, bool ipv4Last, int& groups)
{
    groups = 0;
    if (run.empty()) {
        return true;
    }
    return eachPart(run, ':', [&](std::string_view group, bool last) {
        if (last && ipv4Last && group.find('.') != std::string_view::npos) {
            groups += 2;
            return isIpv4(group);
        }
        groups += 1;
        if (group.empty() || group.size() > 4) {
            return false;
        }
        for (const char c : group) {
            if (!isHex(c)) {
                return false;
            }
        }
        return true;
    });
}

// The textual forms of an IPv6 address: eight groups, or fewer around one
// "::"; no zone index.
bool isIpv6(std::string_view text)
{
    const std::size_t gap = text.find("::");
    int groups = 0;
    if (gap == std::string_view::npos) {
        return countGroups(text, true, groups) && groups == 8;
    }
    if (text.find("::", gap + 1) != std::string_view::npos) {
        return false;
    }
    int after = 0;
    return countGroups(text.substr(0, gap), false, groups) && countGroups(text.substr(gap + 2), true, after)
           && groups + after <= 7;
}

// A label that a resolver may read as part of an IPv4 address: decimal
// (octal with a leading 0) or hexadecimal with 0x.
bool isNumber(std::string_view label)
{
    std::string_view digits = label;
    const bool hex = label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X');
    if (hex) {
        digits.remove_prefix(2);
    }
    for (const char c : digits) {
        if (!(hex ? isHex(c) : isDigit(c))) {
            return false;
        }
    }
    return hex || !digits.empty();
}

// Letters, digits and hyphens in dot-separated labels. A name that ends in
// a number must be a whole dotted-decimal IPv4 address: resolvers read
// "127.1", "0x7f.1" or "017.0.0.1" as addresses of their own making, and
// no top-level domain is a number.
bool isHostName(std::string_view text)
{
    if (text.empty() || text.size() > kMaxHostName) {
        return false;
    }
    bool endsInNumber = false;
    const bool labelsFine = eachPart(text, '.', [&](std::string_view label, bool last) {
        if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!isAlpha(c) && !isDigit(c) && c != '-') {
                return false;
            }
        }
        if (last) {
            endsInNumber = isNumber(label);
        }
        return true;
    });
    return labelsFine && (!endsInNumber || isIpv4(text));
}

} // namespace

bool isRemoteMapping(std::string_view mapping)
{
    const std::size_t end = mapping.find(kSeparator);
    if (end == std::string_view::npos || end == 0 || !isAlpha(mapping.front())) {
        return false;
    }
    for (const char c : mapping.substr(0, end)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

std::optional<RemoteEndpoint> parseRemoteEndpoint(std::string_view mapping)
{
    if (!isRemoteMapping(mapping)) {
        return std::nullopt;
    }
    const std::size_t schemeEnd = mapping.find(kSeparator);
    const std::string_view scheme = mapping.substr(0, schemeEnd);
    std::string_view rest = mapping.substr(schemeEnd + kSeparator.size());

    std::optional<RemoteEndpoint::Protocol> protocol;
    for (const auto& [name, named] : kSchemes) {
        if (sameLetters(scheme, name)) {
            protocol = named;
        }
    }
    if (!protocol) {
        return std::nullopt;
    }

    std::string_view host;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!isIpv6(host) || !rest.starts_with(':')) {
            return std::nullopt;
        }
    } else {
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        rest.remove_prefix(colon);
        if (!isHostName(host)) {
            return std::nullopt;
        }
    }
    const auto port = canonicalNumber(rest.substr(1), 65535);
    if (!port || *port == 0) {
        return std::nullopt;
    }
    return RemoteEndpoint{*protocol, std::string(host), static_cast<std::uint16_t>(*port)};
}

} // namespace dashkin::native
