/*
 * Turns the text of property values into Value trees in two stages. The Lexer scans one token at a
 * time and holds at most one token of lookahead; ReadValue consumes tokens from it, handing sets
 * to ReadSet and calling itself for the items of a list. Both stages report bad input through
 * Fail, which throws with the source name and line, so no partial value is returned. After a value
 * is read, the lexer stands at the token that follows it, ready for the caller.
 */
#include "valuetext.h"

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"

namespace vcl::valuetext {

namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that IsHex accepts. Setting bit 0x20 folds upper case to lower, so 'B'
// becomes 'b' and gives 11.
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Bounds the recursion of ReadValue, so deeply nested input ends in an error and not in an
// exhausted stack.
constexpr int kMaxValueDepth = 64;

}  // namespace

void Fail(const std::string& source, int line, const std::string& why) {
    throw EReadError(source + ", line " + std::to_string(line) + ": " + why);
}

Lexer::Lexer(std::string_view text, const std::string& source) : s_(text), source_(source) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a UTF-8 byte order mark
}

// Scans only when no token is held, so repeated peeks don't advance. The reference shows the new
// token once a later call scans again.
const Token& Lexer::Peek() {
    if (!peeked_) {
        next_ = Scan();
        peeked_ = true;
    }
    return next_;
}

Token Lexer::Next() {
    Peek();
    peeked_ = false;
    return next_;
}

// At the end of the text it returns an End token without moving, so it can be called there
// repeatedly.
Token Lexer::Scan() {
    SkipBlanks();
    Token t;
    t.line = line_;
    if (pos_ >= s_.size()) return t;
    const char c = s_[pos_];
    if (IsIdentStart(c)) {
        // Dotted names (Font.Style, Form2.Button1) form one identifier.
        t.kind = Tok::Ident;
        // A dot joins only when a letter or underscore follows: "a.5" gives the identifier "a",
        // the symbol "." and the number 5.
        while (pos_ < s_.size() &&
               (IsIdentChar(s_[pos_]) ||
                (s_[pos_] == '.' && pos_ + 1 < s_.size() && IsIdentStart(s_[pos_ + 1]))))
            t.text += s_[pos_++];
        return t;
    }
    // A sign or '$' starts a number only if a digit follows directly. Otherwise '+' stays a
    // symbol, which ReadValue needs to join strings.
    if (IsDigit(c) || ((c == '-' || c == '+') && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1])) ||
        (c == '$' && pos_ + 1 < s_.size() && IsHex(s_[pos_ + 1]))) {
        return ScanNumber(t);
    }
    if (c == '\'' || c == '#') return ScanString(t);
    t.kind = Tok::Symbol;
    t.text = std::string(1, c);
    ++pos_;
    return t;
}

void Lexer::SkipBlanks() {
    while (pos_ < s_.size()) {
        const char c = s_[pos_];
        if (c == '\n') {
            ++line_;
        } else if (c == '\r') {
            // In a "\r\n" pair only the '\n' counts, so the pair is one line; a lone '\r' counts
            // by itself.
            if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '\n') ++line_;
        } else if (c != ' ' && c != '\t' && c != '\f' && c != '\v') {
            return;
        }
        ++pos_;
    }
}

Token Lexer::ScanNumber(Token& t) {
    const std::size_t start = pos_;
    if (s_[pos_] == '$') {
        ++pos_;
        std::uint64_t v = 0;
        int digits = 0;
        while (pos_ < s_.size() && IsHex(s_[pos_])) {
            v = v * 16 + static_cast<std::uint64_t>(HexValue(s_[pos_++]));
            // Sixteen hex digits fill the 64 bits. Leading zeros count too, so $FFFFFFFF is -1 but
            // $0FFFFFFFF, with nine digits, is 4294967295.
            if (++digits > 16) Fail(source_, t.line, "number too long");
        }
        t.kind = Tok::Integer;
        t.number = static_cast<std::int64_t>(v);
        // Up to 8 digits is a 32-bit pattern ($FF000000 is a colour, not 4278190080).
        if (digits <= 8) t.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    } else {
        bool negative = s_[pos_] == '-';
        if (s_[pos_] == '-' || s_[pos_] == '+') ++pos_;
        std::uint64_t v = 0;
        while (pos_ < s_.size() && IsDigit(s_[pos_])) {
            // Tested before multiplying, with room for any last digit: v is at most
            // 922337203685477579 here, so the result is at most 9223372036854775799 and neither
            // the cast nor the negation can overflow.
            if (v > (static_cast<std::uint64_t>(INT64_MAX) - 9) / 10)
                Fail(source_, t.line, "number too large");
            v = v * 10 + static_cast<std::uint64_t>(s_[pos_++] - '0');
        }
        t.kind = Tok::Integer;
        t.number = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        // Needs a digit after the dot, so "1." is the integer 1 and a symbol. A float is kept as
        // text and not converted here.
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' && IsDigit(s_[pos_ + 1])) {
            t.kind = Tok::Float;
            ++pos_;
            while (pos_ < s_.size() && (IsDigit(s_[pos_]) || s_[pos_] == 'e' || s_[pos_] == 'E' ||
                                        ((s_[pos_] == '-' || s_[pos_] == '+') &&
                                         (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E'))))
                ++pos_;
        }
    }
    // Makes "12abc" an error instead of a number followed by an identifier; "1e5", having no
    // fraction, fails here too.
    if (pos_ < s_.size() && IsIdentChar(s_[pos_])) Fail(source_, t.line, "malformed number");
    t.text = std::string(s_.substr(start, pos_ - start));
    return t;
}

// Quoted pieces and character codes that touch form one string: 'It''s'#33 gives It's! as its
// text.
Token Lexer::ScanString(Token& t) {
    t.kind = Tok::String;
    while (pos_ < s_.size() && (s_[pos_] == '\'' || s_[pos_] == '#')) {
        if (s_[pos_] == '\'') {
            ++pos_;
            while (true) {
                if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r')
                    Fail(source_, t.line, "unterminated string");
                if (s_[pos_] == '\'') {
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
                        t.text += '\'';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                t.text += s_[pos_++];
            }
        } else {
            ++pos_;
            std::uint64_t code = 0;
            int digits = 0;
            const bool hex = pos_ < s_.size() && s_[pos_] == '$';
            if (hex) ++pos_;
            while (pos_ < s_.size() && (hex ? IsHex(s_[pos_]) : IsDigit(s_[pos_]))) {
                code = code * (hex ? 16 : 10) +
                       static_cast<std::uint64_t>(hex ? HexValue(s_[pos_]) : s_[pos_] - '0');
                ++pos_;
                // Stops after eight digits, long before code could overflow 64 bits; the range
                // test below then refuses values beyond Unicode.
                if (++digits > 7) break;
            }
            if (digits == 0 || code > 0x10FFFF)
                Fail(source_, t.line, "bad character code in string");
            AppendUtf8(t.text, static_cast<char32_t>(code));
        }
    }
    return t;
}

bool IsSymbol(const Token& t, const char* s) { return t.kind == Tok::Symbol && t.text == s; }
std::string Found(const Token& t) {
    switch (t.kind) {
        case Tok::End:
            return ", found the end of the text";
        case Tok::String:
            return ", found a string";
        case Tok::Symbol:
            // A control character (a NUL above all) would cut the message short.
            if (static_cast<unsigned char>(t.text[0]) < 32 || t.text[0] == 127)
                return ", found character #" +
                       std::to_string(static_cast<unsigned char>(t.text[0]));
            return ", found " + QuotedExcerpt(t.text);
        default:
            return ", found " + QuotedExcerpt(t.text);
    }
}

namespace {

// Expects "[" to be consumed already. An empty set is fine, but "[a,]" fails because each comma
// must be followed by an identifier. Duplicates are kept in order.
Value ReadSet(Lexer& lex, const std::string& prop, Value& v) {
    v.type = Value::Set;
    if (IsSymbol(lex.Peek(), "]")) {
        lex.Next();
        return v;
    }
    while (true) {
        Token e = lex.Next();
        if (e.kind != Tok::Ident)
            Fail(lex.Source(), e.line, "property " + prop + ": set element expected" + Found(e));
        v.elements.push_back(e.text);
        Token sep = lex.Next();
        if (IsSymbol(sep, "]")) return v;
        if (!IsSymbol(sep, ","))
            Fail(lex.Source(), sep.line, "property " + prop + ": ',' or ']' expected" + Found(sep));
    }
}

}  // namespace

// depth counts the enclosing lists: 64 is still read, 65 fails.
Value ReadValue(Lexer& lex, const std::string& prop, int depth) {
    if (depth > kMaxValueDepth) Fail(lex.Source(), lex.Line(), "values nested too deeply");
    Token t = lex.Next();
    Value v;
    v.line = t.line;
    switch (t.kind) {
        case Tok::Ident:
            v.type = Value::Ident;
            v.text = t.text;
            return v;
        case Tok::Integer:
            v.type = Value::Integer;
            v.number = t.number;
            v.text = t.text;
            return v;
        case Tok::Float:
            v.type = Value::Float;
            v.text = t.text;
            return v;
        case Tok::String:
            v.type = Value::String;
            v.text = t.text;
            // A long string may continue on the next line after '+'.
            while (IsSymbol(lex.Peek(), "+")) {
                lex.Next();
                Token more = lex.Next();
                if (more.kind != Tok::String)
                    Fail(lex.Source(), more.line,
                         "property " + prop + ": string expected after '+'");
                v.text += more.text;
            }
            return v;
        case Tok::Symbol:
            if (t.text == "[") return ReadSet(lex, prop, v);
            if (t.text == "(") {
                v.type = Value::List;
                // Items follow one another without separators, as in (1 (2 3)); a comma would be
                // read as an item and fail.
                while (!IsSymbol(lex.Peek(), ")")) {
                    // Checked here so that the error names the missing ')' and the line where the
                    // list opened.
                    if (lex.Peek().kind == Tok::End)
                        Fail(lex.Source(), t.line, "property " + prop + ": ')' expected");
                    v.items.push_back(ReadValue(lex, prop, depth + 1));
                }
                lex.Next();
                return v;
            }
            break;
        case Tok::End:
            break;
    }
    // Fail never returns, so this path needs no return value.
    Fail(lex.Source(), t.line, "property " + prop + ": value expected" + Found(t));
}

}  // namespace vcl::valuetext
