#include "norg/transport/JsonLogHead.h"

#include <json/writer.h>

#include <memory>
#include <ostream>
#include <streambuf>

namespace norg::robot_platforms::detail {

namespace {

struct HeadFull {};

// Keeps the first `limit` bytes written through it; the next byte throws,
// which the stream passes on (badbit is in its exception mask) and ends the
// writer's walk over the value.
class HeadBuffer : public std::streambuf {
public:
    explicit HeadBuffer(std::size_t limit) : _limit(limit) {}
    std::string text;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        const std::size_t room = _limit - text.size();
        if (static_cast<std::size_t>(n) > room) {
            text.append(s, room);
            throw HeadFull{};
        }
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    const std::size_t _limit;
};

} // namespace

std::string styledJsonHead(const Json::Value& value, std::size_t limit)
{
    HeadBuffer buffer(limit);
    std::ostream out(&buffer);
    out.exceptions(std::ios::badbit);
    try {
        if (value.hasComment(Json::commentBefore))
            out << '\n';
        Json::StreamWriterBuilder builder;
        const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
        writer->write(value, &out);
        out << '\n';
    } catch (const HeadFull&) {
        return buffer.text + "... (cut)";
    }
    return buffer.text;
}

} // namespace norg::robot_platforms::detail
