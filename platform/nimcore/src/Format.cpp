#include "drelm/nimcore/Format.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/String.h"

namespace nimcore {
namespace {

const char* kindName(FormatArg::Kind kind)
{
    switch (kind) {
    case FormatArg::Kind::Signed: return "a signed integer";
    case FormatArg::Kind::Unsigned: return "an unsigned integer";
    case FormatArg::Kind::Floating: return "a floating-point number";
    case FormatArg::Kind::Text: return "a C text";
    case FormatArg::Kind::StringObject: return "a string object";
    case FormatArg::Kind::Pointer: return "a pointer";
    }
    return "an unknown value";
}

// Errors are raised without going through formatArgs again.
[[noreturn]] void fail(const char* format, const std::string& why)
{
    std::string message = "format \"";
    message += format;
    message += "\": ";
    message += why;
    CParamException(message.c_str()).Throw();
}

class Formatter {
public:
    Formatter(const char* format, std::initializer_list<FormatArg> args)
        : _format(format), _next(args.begin()), _end(args.end()), _count(args.size())
    {
    }

    std::string run()
    {
        std::string out;
        const char* p = _format;
        while (*p) {
            const char* percent = std::strchr(p, '%');
            if (!percent) {
                out.append(p);
                break;
            }
            out.append(p, percent);
            p = conversion(percent, out);
        }
        if (_next != _end)
            fail(_format, std::to_string(_used) + " argument(s) used but " + std::to_string(_count) + " given");
        return out;
    }

private:
    const FormatArg& take(std::string_view spec)
    {
        if (_next == _end)
            fail(_format, "\"" + std::string(spec) + "\" needs argument " + std::to_string(_used + 1) + " but only " +
                              std::to_string(_count) + " given");
        ++_used;
        return *_next++;
    }

    void expect(const FormatArg& arg, std::string_view spec, bool ok, const char* wanted)
    {
        if (!ok)
            fail(_format, "argument " + std::to_string(_used) + " for \"" + std::string(spec) + "\" is " +
                              kindName(arg.kind) + ", expected " + wanted);
    }

    static bool isInteger(const FormatArg& a)
    {
        return a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned;
    }

    static intmax_t asSigned(const FormatArg& a)
    {
        return a.kind == FormatArg::Kind::Signed ? a.i : static_cast<intmax_t>(a.u);
    }

    static uintmax_t asUnsigned(const FormatArg& a)
    {
        return a.kind == FormatArg::Kind::Unsigned ? a.u : static_cast<uintmax_t>(a.i);
    }

    int starValue(std::string_view spec)
    {
        const FormatArg& a = take(spec);
        expect(a, spec, isInteger(a), "an integer for '*'");
        return static_cast<int>(asSigned(a));
    }

    // One conversion starting at `percent`; returns where the text goes on.
    const char* conversion(const char* percent, std::string& out)
    {
        const char* p = percent + 1;
        if (*p == '%') {
            out += '%';
            return p + 1;
        }
        if (*p == '@') {
            const FormatArg& a = take("%@");
            expect(a, "%@", a.kind == FormatArg::Kind::StringObject, "a string object");
            out.append(a.string ? a.string->getCharPtr() : "(null)");
            return p + 1;
        }
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        bool starWidth = false, starPrecision = false;
        if (*p == '*') {
            starWidth = true;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                starPrecision = true;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    ++p;
            }
        }
        const char* lengthStart = p;
        while (*p && std::strchr("hljztLq", *p))
            ++p;
        const std::string_view length(lengthStart, p - lengthStart);
        if (!*p)
            fail(_format, "incomplete conversion at offset " + std::to_string(percent - _format));
        const char conv = *p++;
        const std::string spec(percent, p);

        int stars[2];
        int nstars = 0;
        if (starWidth)
            stars[nstars++] = starValue(spec);
        if (starPrecision)
            stars[nstars++] = starValue(spec);

        switch (conv) {
        case 'd':
        case 'i':
        case 'c': {
            const FormatArg& a = take(spec);
            expect(a, spec, isInteger(a), "an integer");
            const intmax_t v = asSigned(a);
            if (conv == 'c')
                emit(out, spec, nstars, stars, static_cast<int>(v));
            else if (length == "hh")
                emit(out, spec, nstars, stars, static_cast<int>(static_cast<signed char>(v)));
            else if (length == "h")
                emit(out, spec, nstars, stars, static_cast<int>(static_cast<short>(v)));
            else if (length.empty())
                emit(out, spec, nstars, stars, static_cast<int>(v));
            else if (length == "l")
                emit(out, spec, nstars, stars, static_cast<long>(v));
            else if (length == "ll" || length == "q")
                emit(out, spec, nstars, stars, static_cast<long long>(v));
            else if (length == "j")
                emit(out, spec, nstars, stars, v);
            else if (length == "z" || length == "t")
                emit(out, spec, nstars, stars, static_cast<ptrdiff_t>(v));
            else
                fail(_format, "length \"" + std::string(length) + "\" does not fit \"" + spec + "\"");
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const FormatArg& a = take(spec);
            expect(a, spec, isInteger(a), "an integer");
            const uintmax_t v = asUnsigned(a);
            if (length == "hh")
                emit(out, spec, nstars, stars, static_cast<unsigned>(static_cast<unsigned char>(v)));
            else if (length == "h")
                emit(out, spec, nstars, stars, static_cast<unsigned>(static_cast<unsigned short>(v)));
            else if (length.empty())
                emit(out, spec, nstars, stars, static_cast<unsigned>(v));
            else if (length == "l")
                emit(out, spec, nstars, stars, static_cast<unsigned long>(v));
            else if (length == "ll" || length == "q")
                emit(out, spec, nstars, stars, static_cast<unsigned long long>(v));
            else if (length == "j")
                emit(out, spec, nstars, stars, v);
            else if (length == "z" || length == "t")
                emit(out, spec, nstars, stars, static_cast<size_t>(v));
            else
                fail(_format, "length \"" + std::string(length) + "\" does not fit \"" + spec + "\"");
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const FormatArg& a = take(spec);
            expect(a, spec, a.kind == FormatArg::Kind::Floating, "a floating-point number");
            if (length == "L")
                emit(out, spec, nstars, stars, a.d);
            else if (length.empty() || length == "l")
                emit(out, spec, nstars, stars, static_cast<double>(a.d));
            else
                fail(_format, "length \"" + std::string(length) + "\" does not fit \"" + spec + "\"");
            break;
        }
        case 's': {
            const FormatArg& a = take(spec);
            expect(a, spec, a.kind == FormatArg::Kind::Text, "a C text");
            if (!length.empty())
                fail(_format, "wide texts are not supported (\"" + spec + "\")");
            emit(out, spec, nstars, stars, a.text ? a.text : "(null)");
            break;
        }
        case 'p': {
            const FormatArg& a = take(spec);
            expect(a, spec, a.kind == FormatArg::Kind::Pointer || a.kind == FormatArg::Kind::Text, "a pointer");
            emit(out, spec, nstars, stars, a.kind == FormatArg::Kind::Pointer ? a.pointer : a.text);
            break;
        }
        default:
            fail(_format, std::string("unknown conversion '") + conv + "' at offset " +
                              std::to_string(percent - _format));
        }
        return p;
    }

    template <class V>
    static void emit(std::string& out, const std::string& spec, int nstars, const int* stars, V value)
    {
        char small[128];
        int n;
        auto print = [&](char* buf, size_t size) {
            switch (nstars) {
            case 0: return std::snprintf(buf, size, spec.c_str(), value);
            case 1: return std::snprintf(buf, size, spec.c_str(), stars[0], value);
            default: return std::snprintf(buf, size, spec.c_str(), stars[0], stars[1], value);
            }
        };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        n = print(small, sizeof small);
        if (n < 0)
            CParamException(("format conversion \"" + spec + "\" failed").c_str()).Throw();
        if (static_cast<size_t>(n) < sizeof small) {
            out.append(small, n);
            return;
        }
        const size_t at = out.size();
        out.resize(at + n + 1);
        print(out.data() + at, n + 1);
        out.resize(at + n);
#pragma GCC diagnostic pop
    }

    const char* _format;
    const FormatArg* _next;
    const FormatArg* _end;
    size_t _count;
    size_t _used = 0;
};

}  // namespace

std::string formatArgs(const char* format, std::initializer_list<FormatArg> args)
{
    if (!format)
        throwNull("format");
    return Formatter(format, args).run();
}

}  // namespace nimcore
