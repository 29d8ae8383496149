// Integer expressions of scripts and #if lines. 32-bit unsigned arithmetic;
// a value is "long" (a DWORD in raw data) when any operand had an L suffix.
#include "rc_internal.h"

namespace korv::rc {

namespace {

// Evaluates a token sequence by recursive descent, with one method per precedence level, each
// calling the next tighter level for its operands. Full, NoOr and Unary are the entry levels, and
// the three free functions at the end wrap them. With c_ set, the chain runs from || down to the
// prefix operators. Without it, the chain starts at | and BitAnd goes straight to Additive, so
// logical, comparison and shift operators stay unread. The cursor is the caller's own variable, so
// on return it stands on the first token that was not used. The token list must finish with an End
// token, because reads are not bounds-checked and parsing stops there.
class Evaluator {
public:
    Evaluator(const std::vector<Token>& t, size_t& pos, bool c) : t_(t), pos_(pos), c_(c) {}

    Value Full() { return c_ ? LogicalOr() : BitOr(); }
    // Stops before a top-level '|' and leaves it to the caller. Inside parentheses Full takes
    // over, so in "(1|2)|4" this returns 3 with the cursor on the second '|'.
    Value NoOr() { return BitXor(); }
    Value Unary() {
        const Token& tok = t_[pos_];
        if (tok.kind == Token::Punct) {
            if (tok.text == "-" || tok.text == "~" || tok.text == "+" || (c_ && tok.text == "!")) {
                std::string op = tok.text;
                ++pos_;
                // Recursion applies stacked prefixes from the inside out: -~1 first gives
                // 0xFFFFFFFE, then 2. The L mark of the operand survives.
                Value v = Unary();
                if (op == "-") v.v = 0u - v.v;
                if (op == "~") v.v = ~v.v;
                if (op == "!") v.v = v.v == 0;
                return v;
            }
            if (tok.text == "(") {
                ++pos_;
                Value v = Full();
                if (!IsPunct(")")) throw Error(t_[pos_].file, t_[pos_].line, "missing ')'");
                ++pos_;
                return v;
            }
        }
        if (tok.kind == Token::Num) {
            ++pos_;
            return {tok.value, tok.isLong};
        }
        if (tok.kind == Token::Ident) throw Error(tok.file, tok.line, "unknown name '" + tok.text + "'");
        throw Error(tok.file, tok.line, tok.kind == Token::End ? "expression expected at end of file"
                                                              : "expression expected");
    }

private:
    bool IsPunct(const char* p) const { return t_[pos_].kind == Token::Punct && t_[pos_].text == p; }

    // Parses one left-associative level: the loop folds each right operand into l, so 10-4-3
    // becomes 6 and then 3. Operators compare by whole token text, so "<" cannot match a "<="
    // token.
    template <typename Next, typename Op>
    Value Binary(Next next, std::initializer_list<const char*> ops, Op apply) {
        Value l = (this->*next)();
        for (;;) {
            const char* found = nullptr;
            for (const char* o : ops)
                if (IsPunct(o)) found = o;
            if (!found) return l;
            const Token& at = t_[pos_];
            ++pos_;
            // The right side is evaluated before apply runs, so && and || do not short-circuit: "0
            // && 1/0" still reports a division by zero.
            Value r = (this->*next)();
            l.v = apply(std::string(found), l.v, r.v, at);
            l.isLong = l.isLong || r.isLong;
        }
    }

    Value LogicalOr() {
        return Binary(&Evaluator::LogicalAnd, {"||"}, [](auto, uint32_t a, uint32_t b, auto&) { return uint32_t(a || b); });
    }
    Value LogicalAnd() {
        return Binary(&Evaluator::BitOr, {"&&"}, [](auto, uint32_t a, uint32_t b, auto&) { return uint32_t(a && b); });
    }
    Value BitOr() {
        return Binary(&Evaluator::BitXor, {"|"}, [](auto, uint32_t a, uint32_t b, auto&) { return a | b; });
    }
    Value BitXor() {
        return Binary(&Evaluator::BitAnd, {"^"}, [](auto, uint32_t a, uint32_t b, auto&) { return a ^ b; });
    }
    Value BitAnd() {
        return Binary(c_ ? &Evaluator::Equality : &Evaluator::Additive, {"&"},
                      [](auto, uint32_t a, uint32_t b, auto&) { return a & b; });
    }
    Value Equality() {
        return Binary(&Evaluator::Relational, {"==", "!="}, [](const std::string& o, uint32_t a, uint32_t b, auto&) {
            return uint32_t(o == "==" ? a == b : a != b);
        });
    }
    Value Relational() {
        return Binary(&Evaluator::Shift, {"<", ">", "<=", ">="}, [](const std::string& o, uint32_t a, uint32_t b, auto&) {
            // Ordering is signed, so -1 (0xFFFFFFFF) is less than 0, while Equality compares plain
            // bits.
            auto x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
            return uint32_t(o == "<" ? x < y : o == ">" ? x > y : o == "<=" ? x <= y : x >= y);
        });
    }
    Value Shift() {
        return Binary(&Evaluator::Additive, {"<<", ">>"}, [](const std::string& o, uint32_t a, uint32_t b, auto&) {
            // C++ leaves shifts of a 32-bit value by 32 or more undefined, so they yield 0 here. A
            // negative count is a huge unsigned one and also gives 0. Right shifts fill with
            // zeros.
            return b >= 32 ? 0u : o == "<<" ? a << b : a >> b;
        });
    }
    Value Additive() {
        return Binary(&Evaluator::Multiplicative, {"+", "-"},
                      [](const std::string& o, uint32_t a, uint32_t b, auto&) { return o == "+" ? a + b : a - b; });
    }
    Value Multiplicative() {
        return Binary(&Evaluator::Unary, {"*", "/", "%"}, [](const std::string& o, uint32_t a, uint32_t b, const Token& at) {
            if (o == "*") return a * b;
            if (b == 0) throw Error(at.file, at.line, "division by zero");
            // Signed like the C compiler, so -4/2 stays -2.
            auto x = static_cast<int64_t>(static_cast<int32_t>(a)), y = static_cast<int64_t>(static_cast<int32_t>(b));
            // The 64-bit operands keep 0x80000000 / -1 from overflowing: the quotient 2147483648
            // fits and casts back to 0x80000000. A remainder takes the sign of the dividend, so -7
            // % 3 is -1.
            return static_cast<uint32_t>(o == "/" ? x / y : x % y);
        });
    }

    const std::vector<Token>& t_;
    size_t& pos_;
    bool c_;
};

}  // namespace

Value EvalExpression(const std::vector<Token>& tokens, size_t& pos, bool cOperators) {
    Evaluator e(tokens, pos, cOperators);
    return e.Full();
}

Value EvalNoOr(const std::vector<Token>& tokens, size_t& pos) {
    Evaluator e(tokens, pos, false);
    return e.NoOr();
}

Value EvalUnary(const std::vector<Token>& tokens, size_t& pos) {
    Evaluator e(tokens, pos, false);
    return e.Unary();
}

}  // namespace korv::rc
