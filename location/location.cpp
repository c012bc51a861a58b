#include "location/location.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel {

namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> plainStringBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) {
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return plain;
}();

constexpr std::uint64_t everyByte(std::uint8_t value) {
    return 0x0101010101010101ULL * value;
}

// The bytes of `word` (eight bytes of the body, the first in the lowest) that are not plain (see
// plainStringBytes): a quote, a backslash, a control character or a byte of a multi-byte
// sequence, each marked by its top bit. A mark can be wrong only above a true one (a borrow
// carries upwards), so the lowest mark is always the first byte that is not plain.
constexpr std::uint64_t notPlainMarks(std::uint64_t word) {
    const auto zeroBytes = [](std::uint64_t v) {
        return (v - everyByte(0x01)) & ~v & everyByte(0x80);
    };
    const std::uint64_t belowSpace = (word - everyByte(0x20)) & ~word & everyByte(0x80);
    return zeroBytes(word ^ everyByte('"')) | zeroBytes(word ^ everyByte('\\')) | belowSpace |
           (word & everyByte(0x80));
}

// One strict pass over the body (RFC 8259, UTF-8), keeping only the four top-level members and
// checking the rest without storing it. Answers can be large and all but four members are thrown
// away, so no tree is built. A JSON library's parser would also refuse a number it cannot hold
// (1e400), although such a number in a member we skip costs us nothing. Apart from that, what
// is accepted and what is kept follows nlohmann/json's parser: a name that occurs twice keeps its
// last value, names are compared after unescaping, and a UTF-8 byte order mark at the start is
// skipped. Unlike that parser, a NUL byte after the value does not end the input: whatever
// follows the value, but for whitespace, makes the answer no JSON.
class AnswerScanner {
  public:
    explicit AnswerScanner(std::string_view body)
        : at_(reinterpret_cast<const unsigned char*>(body.data())), end_(at_ + body.size()) {}

    Result<Location> decode() {
        skipByteOrderMark();
        skipWhitespace();
        if (!consume('{')) {
            fail("the answer is not a JSON object");
        }
        skipWhitespace();
        if (!consume('}')) {
            std::string name;
            do {
                skipWhitespace();
                name.clear();
                expectString(&name);
                skipWhitespace();
                expect(':');
                skipWhitespace();
                if (Member* member = memberNamed(name)) {
                    readMember(*member);
                } else {
                    skipValue();
                }
                skipWhitespace();
            } while (consume(','));
            expect('}');
        }
        skipWhitespace();
        if (at_ != end_) {
            fail("text after the answer");
        }

        Location location;
        location.country_code = take(countryCode_, "country_code");
        location.country = take(country_, "country");
        location.ip = take(ip_, "ip");
        if (success_.kind != Member::Kind::boolean) {  // neither 1 nor "true" counts
            fail("member missing or not a boolean: success");
        }
        location.success = success_.boolean;
        if (!failure_.empty()) {
            return Failure{std::move(failure_)};
        }
        return location;
    }

  private:
    struct Member {
        enum class Kind { missing, string, boolean, other } kind = Kind::missing;
        std::string text;
        bool boolean = false;
    };

    // Keeps the first fault and ends the input there: every later step then finds nothing
    // left, fails at once and is not recorded, so the scan runs out without a second pass.
    void fail(const char* what) {
        if (failure_.empty()) {
            failure_ = what;
        }
        at_ = end_;
    }

    std::string take(Member& member, const char* name) {
        if (member.kind != Member::Kind::string) {  // null included: it is not an empty text
            if (failure_.empty()) {
                failure_ = std::string("member missing or not a string: ") + name;
            }
            return {};
        }
        return std::move(member.text);
    }

    Member* memberNamed(const std::string& name) {
        if (name == "country_code") {
            return &countryCode_;
        }
        if (name == "country") {
            return &country_;
        }
        if (name == "ip") {
            return &ip_;
        }
        if (name == "success") {
            return &success_;
        }
        return nullptr;
    }

    // The last occurrence wins, whatever the earlier ones held.
    void readMember(Member& member) {
        member.text.clear();
        if (peek() == '"') {
            member.kind = Member::Kind::string;
            expectString(&member.text);
        } else if (peek() == 't' || peek() == 'f') {
            member.kind = Member::Kind::boolean;
            member.boolean = peek() == 't';
            expectLiteral(member.boolean ? "true" : "false");
        } else {
            member.kind = Member::Kind::other;
            skipValue();
        }
    }

    int peek() const { return at_ == end_ ? -1 : *at_; }

    bool consume(char c) {
        if (at_ != end_ && *at_ == static_cast<unsigned char>(c)) {
            ++at_;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!consume(c)) {
            fail("malformed JSON");
        }
    }

    void skipByteOrderMark() {
        if (peek() == 0xEF) {
            ++at_;
            if (!consume('\xBB') || !consume('\xBF')) {
                fail("malformed byte order mark");
            }
        }
    }

    void skipWhitespace() {
        // Answers are mostly compact: the next byte is usually a token.
        while (at_ != end_ && *at_ <= ' ' &&
               (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) {
            ++at_;
        }
    }

    void expectLiteral(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) >= word.size() &&
            std::memcmp(at_, word.data(), word.size()) == 0) {
            at_ += word.size();
            return;
        }
        for (char c : word) {  // to the first byte that differs, and fail there
            expect(c);
        }
    }

    void expectDigits() {
        if (at_ == end_ || *at_ < '0' || *at_ > '9') {
            fail("malformed number");
        }
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            ++at_;
        }
    }

    // Checked, never converted: its size does not matter.
    void skipNumber() {
        consume('-');
        if (!consume('0')) {
            expectDigits();
        }
        if (consume('.')) {
            expectDigits();
        }
        if (consume('e') || consume('E')) {
            if (!consume('+')) {
                consume('-');
            }
            expectDigits();
        }
    }

    unsigned hexQuad() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = peek();
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("malformed \\u escape");
                return 0;
            }
            ++at_;
            value = value * 16 + digit;
        }
        return value;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // After "\u": one code point, from a pair of escapes for one above U+FFFF.
    unsigned escapedCodePoint() {
        unsigned code = hexQuad();
        if (code >= 0xDC00 && code <= 0xDFFF) {
            fail("low surrogate without a high one");
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (!consume('\\') || !consume('u')) {
                fail("high surrogate without a low one");
            }
            const unsigned low = hexQuad();
            if (low < 0xDC00 || low > 0xDFFF) {
                fail("high surrogate without a low one");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        return code;
    }

    // The character an escape of one letter stands for; 0 for a letter that is no escape.
    static char escaped(int letter) {
        switch (letter) {
            case '"':
                return '"';
            case '\\':
                return '\\';
            case '/':
                return '/';
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            default:
                return 0;
        }
    }

    void escape(std::string* out) {
        const int c = peek();
        if (c < 0) {
            fail("malformed escape");
            return;
        }
        ++at_;
        if (c == 'u') {
            const unsigned code = escapedCodePoint();
            if (out != nullptr) {
                appendUtf8(*out, code);
            }
            return;
        }
        const char meant = escaped(c);
        if (meant == 0) {
            fail("malformed escape");
            return;
        }
        if (out != nullptr) {
            *out += meant;
        }
    }

    // Continuation bytes of one well-formed UTF-8 sequence whose lead byte was just read
    // (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
    void utf8Tail(unsigned lead) {
        unsigned count = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            fail("ill-formed UTF-8");
            return;
        }
        for (unsigned i = 0; i < count; ++i) {
            if (at_ == end_ || *at_ < low || *at_ > high) {
                fail("ill-formed UTF-8");
                return;
            }
            ++at_;
            low = 0x80;
            high = 0xBF;
        }
    }

    // Moves past plain bytes eight at a time, then one at a time to the first byte that is not.
    void skipPlainBytes() {
        if constexpr (std::endian::native == std::endian::little) {
            while (end_ - at_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, at_, sizeof word);
                if (const std::uint64_t marks = notPlainMarks(word)) {
                    at_ += std::countr_zero(marks) / 8;
                    return;
                }
                at_ += 8;
            }
        }
        while (at_ != end_ && plainStringBytes[*at_]) {
            ++at_;
        }
    }

    // A string, unescaped into `out` unless that is null (only checked then).
    void expectString(std::string* out) {
        expect('"');
        while (true) {
            const unsigned char* run = at_;
            skipPlainBytes();
            if (out != nullptr) {
                out->append(reinterpret_cast<const char*>(run),
                            static_cast<std::size_t>(at_ - run));
            }
            if (at_ == end_) {
                fail("unterminated string");
                return;
            }
            const unsigned char c = *at_++;
            if (c == '"') {
                return;
            }
            if (c == '\\') {
                escape(out);
            } else if (c < 0x20) {
                fail("control character in a string");
            } else {
                const unsigned char* sequence = at_ - 1;
                utf8Tail(c);
                if (out != nullptr) {
                    out->append(reinterpret_cast<const char*>(sequence),
                                static_cast<std::size_t>(at_ - sequence));
                }
            }
        }
    }

    // The rest of a string whose quote was just read, checked and thrown away.
    void skipStringRest() {
        while (true) {
            skipPlainBytes();
            if (at_ == end_) {
                fail("unterminated string");
                return;
            }
            const unsigned char c = *at_++;
            if (c == '"') {
                return;
            }
            if (c == '\\') {
                escape(nullptr);
            } else if (c < 0x20) {
                fail("control character in a string");
            } else {
                utf8Tail(c);
            }
        }
    }

    void expectName() {
        if (!consume('"')) {
            fail("malformed JSON");
            return;
        }
        skipStringRest();
        skipWhitespace();
        expect(':');
    }

    // Any value, at any depth, without recursion: the open arrays and objects are a depth and
    // one bit per level (set for an object), so a nesting as deep as the body allows costs an
    // eighth of a byte per level.
    void skipValue() {
        std::vector<std::uint64_t> outer;  // bit d % 64 of word d / 64: level d is an object
        std::size_t depth = 0;             // levels open
        bool inObject = false;             // what the innermost open level is
        while (true) {
            if (at_ != end_ && *at_ <= ' ') {
                skipWhitespace();
            }
            switch (peek()) {
                case '{':
                case '[': {
                    const bool object = *at_ == '{';
                    ++at_;
                    skipWhitespace();
                    if (consume(object ? '}' : ']')) {
                        break;  // empty: a whole value already
                    }
                    if (depth > 0) {  // the level around this one, kept for when it closes
                        const std::size_t level = depth - 1;
                        if (level / 64 == outer.size()) {
                            outer.push_back(0);
                        }
                        const std::uint64_t bit = std::uint64_t{1} << (level % 64);
                        outer[level / 64] =
                            inObject ? outer[level / 64] | bit : outer[level / 64] & ~bit;
                    }
                    ++depth;
                    inObject = object;
                    if (object) {
                        expectName();
                    }
                    continue;
                }
                case '"':
                    ++at_;
                    skipStringRest();
                    break;
                case 't':
                    expectLiteral("true");
                    break;
                case 'f':
                    expectLiteral("false");
                    break;
                case 'n':
                    expectLiteral("null");
                    break;
                default:
                    skipNumber();
                    break;
            }
            // After a value: close what ends here, then go on with the next element.
            while (true) {
                if (depth == 0) {
                    return;
                }
                if (at_ != end_ && *at_ <= ' ') {
                    skipWhitespace();
                }
                if (at_ != end_ && *at_ == ',') {
                    ++at_;
                    if (inObject) {
                        skipWhitespace();
                        expectName();
                    }
                    break;
                }
                expect(inObject ? '}' : ']');
                if (at_ == end_ && !failure_.empty()) {
                    return;  // failed: the input is used up
                }
                if (--depth > 0) {
                    const std::size_t level = depth - 1;
                    inObject = (outer[level / 64] >> (level % 64)) & 1;
                }
            }
        }
    }

    const unsigned char* at_;
    const unsigned char* const end_;
    Member countryCode_;
    Member country_;
    Member ip_;
    Member success_;
    std::string failure_;  // the first fault; empty while there is none
};

}  // namespace

Result<Location> decodeLocation(std::string_view body) {
    return AnswerScanner(body).decode();
}

}  // namespace tobrel
