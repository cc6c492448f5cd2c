// The one grammar of property values, shared by the form reader and the
// inspector's PropertyInfo::SetText so that both read every value alike:
// numbers (an optional sign and decimal digits; '$' and up to 16 hex digits,
// where up to 8 digits are a 32-bit pattern, so $FFFFFFFF is -1 as a colour
// written that way means), identifiers (dotted names form one), quoted strings
// with #nn character codes, sets [a, b] and lists (...). Not for programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vcl::valuetext {

enum class Tok { End, Ident, Integer, Float, String, Symbol };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, decoded string, number text or the symbol
    std::int64_t number = 0;
    int line = 1;
};

// Throws EReadError "source, line N: why".
[[noreturn]] void Fail(const std::string& source, int line, const std::string& why);

// Splits text into tokens, counting lines from 1. A UTF-8 byte order mark at
// the start is skipped. Malformed numbers and strings throw as Fail does.
// text and source must outlive the lexer.
class Lexer {
public:
    Lexer(std::string_view text, const std::string& source);

    const Token& Peek();
    Token Next();
    int Line() { return Peek().line; }
    const std::string& Source() const { return source_; }

private:
    Token Scan();
    void SkipBlanks();
    Token ScanNumber(Token& t);
    Token ScanString(Token& t);

    std::string_view s_;
    const std::string& source_;
    std::size_t pos_ = 0;
    int line_ = 1;
    Token next_;
    bool peeked_ = false;
};

bool IsSymbol(const Token& t, const char* s);
// ", found ..." for messages about an unexpected token.
std::string Found(const Token& t);

struct Value {
    enum Type { Ident, Integer, Float, String, Set, List } type = Ident;
    std::string text;
    std::int64_t number = 0;
    std::vector<std::string> elements;  // of a set
    std::vector<Value> items;           // of a list
    int line = 1;
};

// Reads one value of the property named prop (for messages); lists nest at
// most 64 deep. Throws as Fail does.
Value ReadValue(Lexer& lex, const std::string& prop, int depth = 0);

}  // namespace vcl::valuetext
