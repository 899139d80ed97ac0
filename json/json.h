// The JSON reader: text -> a tree of boost::any nodes.
//
// A narrow dialect: the root must be an object, numbers are strict reals
// (double) or 32-bit integers (int), strings are bytes with their escapes
// decoded ("\u" escapes as UTF-8), and after the root only spaces may follow.
// Text that cannot be read gives a node holding an empty boost::any, never an
// exception (except std::bad_alloc).
//
// The grammar's rules are members of one grammar object that lives for one
// call of parse, so parsing keeps no process-wide state and may run on any
// number of threads at once.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>

namespace json {

typedef boost::shared_ptr<boost::any> value;
typedef std::map<std::string, value> object;
typedef std::deque<value> array;

// Objects and arrays nested deeper than this (the root counts as one) make the
// text unreadable. Outside processes hand us this text, and the grammar
// recurses once per level.
const int max_depth = 512;

// UTF-8 form of one code point of at most 16 bits. Each "\u" escape is encoded
// on its own, so an escaped surrogate pair gives two three-byte sequences.
inline std::string encode_utf8(int cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | ((cp >> 12) & 0x0F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The grammar and the actions that build the tree on a value stack. Besides
// finished nodes the stack holds the two delimiters (an object or an array is
// open) and finished members (std::pair of key and node) of an open object.
template <typename Char>
class grammar {
public:
    typedef std::basic_string<Char> string_type;
    typedef typename string_type::const_iterator iterator;
    typedef std::deque<value> stack;

    struct object_delimiter {};
    struct array_delimiter {};

    struct push_string {
        grammar* g;
        // [first, last) is the whole string, quotes included.
        void operator()(iterator first, iterator last) const {
            std::string s;
            iterator it = first + 1;
            iterator end = last - 1;
            while (it != end) {
                Char c = *it++;
                if (c != '\\') {
                    s += static_cast<char>(c);
                    continue;
                }
                c = *it++;  // the grammar guarantees a character after '\'
                switch (c) {
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': {
                    int cp = 0;
                    for (int i = 0; i < 4; ++i)
                        cp = cp * 16 + hex_value(*it++);
                    s += encode_utf8(cp);
                    break;
                }
                default: s += static_cast<char>(c); break;  // '"', '\\', '/'
                }
            }
            g->push(boost::any(std::move(s)));
        }
        static int hex_value(Char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return c - 'A' + 10;
        }
    };

    struct push_double {
        grammar* g;
        void operator()(double d) const { g->push(boost::any(d)); }
    };

    struct push_int {
        grammar* g;
        void operator()(int i) const { g->push(boost::any(i)); }
    };

    struct push_boolean {
        grammar* g;
        void operator()(iterator first, iterator) const { g->push(boost::any(*first == 't')); }
    };

    struct push_null {
        grammar* g;
        void operator()(iterator, iterator) const { g->push(boost::any()); }
    };

    struct begin_object {
        grammar* g;
        void operator()(Char) const {
            ++g->depth_;
            g->push(boost::any(object_delimiter()));
        }
    };

    struct begin_array {
        grammar* g;
        void operator()(Char) const {
            ++g->depth_;
            g->push(boost::any(array_delimiter()));
        }
    };

    struct create_pair {
        grammar* g;
        void operator()(iterator, iterator) const {
            value v = g->pop();
            value k = g->pop();
            std::string key;
            if (const std::string* s = boost::any_cast<std::string>(k.get()))
                key = *s;
            g->push(boost::any(std::make_pair(key, v)));
        }
    };

    struct end_object {
        grammar* g;
        void operator()(Char) const {
            typedef std::pair<std::string, value> member;
            object obj;
            while (!g->stack_->empty()) {
                value e = g->pop();
                if (boost::any_cast<object_delimiter>(e.get()))
                    break;
                // Members come off the stack last first: keeping the first one
                // met keeps the last occurrence of a repeated key in the text.
                if (member* m = boost::any_cast<member>(e.get()))
                    obj.insert(*m);
            }
            --g->depth_;
            g->push(boost::any(std::move(obj)));
        }
    };

    struct end_array {
        grammar* g;
        void operator()(Char) const {
            array arr;
            while (!g->stack_->empty()) {
                value e = g->pop();
                if (boost::any_cast<array_delimiter>(e.get()))
                    break;
                arr.push_front(e);
            }
            --g->depth_;
            g->push(boost::any(std::move(arr)));
        }
    };

    explicit grammar(stack& s) : stack_(&s), skip_(" \t\n\v\f\r"), depth_(0) {
        using namespace boost::spirit::classic;
        object_ = eps_p(room{this}) >> ch_p('{')[begin_object{this}]
                  >> !(pair_ >> *(ch_p(',') >> pair_)) >> ch_p('}')[end_object{this}];
        array_ = eps_p(room{this}) >> ch_p('[')[begin_array{this}]
                 >> !(value_ >> *(ch_p(',') >> value_)) >> ch_p(']')[end_array{this}];
        pair_ = (string_ >> ch_p(':') >> value_)[create_pair{this}];
        value_ = string_ | number_ | object_ | array_ | boolean_ | null_;
        const chset<Char> hex("0-9a-fA-F");
        string_ = lexeme_d[ch_p('"')
                           >> *((anychar_p - chset<Char>("\"\\"))
                                | (ch_p('\\') >> (chset<Char>("\"\\/bfnrt")
                                                  | (ch_p('u') >> hex >> hex >> hex >> hex))))
                           >> ch_p('"')][push_string{this}];
        number_ = strict_real_p[push_double{this}] | int_p[push_int{this}];
        boolean_ = (str_p("true") | str_p("false"))[push_boolean{this}];
        null_ = str_p("null")[push_null{this}];
    }

    grammar(const grammar&) = delete;
    grammar& operator=(const grammar&) = delete;

    // Matches one object from `first` (whitespace before each token skipped),
    // leaving `first` just after its closing brace.
    bool parse_object(iterator& first, iterator last) {
        using namespace boost::spirit::classic;
        scanner_t scan(first, last, policies_t(iter_policy_t(skip_)));
        return static_cast<bool>(object_.parse(scan));
    }

private:
    typedef boost::spirit::classic::chset<Char> skip_t;
    typedef boost::spirit::classic::skip_parser_iteration_policy<skip_t> iter_policy_t;
    typedef boost::spirit::classic::scanner_policies<iter_policy_t> policies_t;
    typedef boost::spirit::classic::scanner<iterator, policies_t> scanner_t;
    typedef boost::spirit::classic::rule<scanner_t> rule_t;

    struct room {
        grammar* g;
        bool operator()() const { return g->depth_ < max_depth; }
    };

    void push(boost::any a) { stack_->push_back(boost::make_shared<boost::any>(std::move(a))); }
    value pop() {
        value v = stack_->back();
        stack_->pop_back();
        return v;
    }

    stack* stack_;
    skip_t skip_;  // the scanner keeps a reference to it
    int depth_;
    rule_t object_, array_, pair_, value_, string_, number_, boolean_, null_;
};

// The value of member `key`, or an empty boost::any when the object has no
// such member; so a missing member fails a record reader's any_cast the same
// way as a null one.
inline boost::any member(const object& obj, const std::string& key) {
    object::const_iterator it = obj.find(key);
    if (it == obj.end() || !it->second)
        return boost::any();
    return *it->second;
}

// Parses [first, last). Returns the root object, or a node holding an empty
// boost::any when the text is not readable.
inline value parse(std::string::const_iterator first, std::string::const_iterator last) {
    grammar<char>::stack st;
    grammar<char> g(st);
    std::string::const_iterator pos = first;
    const bool hit = g.parse_object(pos, last);
    while (pos != last && *pos == ' ')
        ++pos;
    if (hit && pos == last && st.size() == 1)
        return st.back();
    return boost::make_shared<boost::any>();
}

}  // namespace json
