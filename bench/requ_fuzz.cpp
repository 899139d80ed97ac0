// libFuzzer target for the request parser, fed whole and in random splits.
#include "bench/parser_fuzz.h"

using namespace parser_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_logs();
    return 0;
}

namespace {

struct outcome {
    std::string output;
    int overs = 0;
    boost::system::error_code result;
    http::request_ptr req = boost::make_shared<http::request>();
};

outcome parse(const input& in, std::vector<size_t> cuts) {
    outcome o;
    driver d(in.stream, std::move(cuts));
    // The request side decides `need` itself: record everything when asked to.
    http::record_unit_ptr unit = boost::make_shared<http::record_unit>(
        (in.mode & recorded) ? http::record_stg_ptr(new record_all) : http::record_stg_ptr(new http::not_record));
    {
        http::requ::requ_walle m(d.ios);
        m.start(d.reader(), d.writer(), o.req, d.over(), unit);
        d.ios.run();
    }
    o.output = d.output;
    o.overs = d.overs;
    o.result = d.result;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in;
    if (!read_input(data, size, in))
        return 0;
    http::use_upstream_proxy = (in.mode & upstream) != 0;
    const outcome whole = parse(in, {in.stream.size()});
    const outcome split = parse(in, pieces(in.stream.size(), in.seed));
    check(whole.overs == 1 && split.overs == 1, "one completion per parse");
    check(whole.result == split.result, "same outcome whatever the split");
    check(whole.output == split.output, "same bytes handed on whatever the split");
    check(whole.req->method == split.req->method && whole.req->uri == split.req->uri &&
              whole.req->version == split.req->version && whole.req->absolute_target == split.req->absolute_target &&
              whole.req->target_authority == split.req->target_authority,
          "same request line whatever the split");
    check(same_headers(whole.req->headers, split.req->headers), "same headers whatever the split");
    check(captured(whole.req->body) == captured(split.req->body), "same capture whatever the split");
    if (in.mode & upstream)
        check(in.stream.compare(0, whole.output.size(), whole.output) == 0, "bytes pass unchanged");
    check(whole.req->malformed_head == split.req->malformed_head, "same verdict on the lines whatever the split");
    // Every refusal of the grammar happens in the head, before it is handed on.
    if (whole.result == http::parse_failed_code())
        check(whole.output.empty(), "a refused head is never handed on");
    // A head that goes on has no line a lenient reader could split otherwise:
    // its only control bytes are the CR LF pairs and tabs.
    const std::size_t head_end = whole.output.find("\r\n\r\n");
    for (std::size_t i = 0; head_end != std::string::npos && i < head_end + 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(whole.output[i]);
        if (c == '\r')
            check(whole.output[i + 1] == '\n', "no bare CR in a head handed on");
        else if (c == '\n')
            check(i > 0 && whole.output[i - 1] == '\r', "no bare LF in a head handed on");
        else
            check((c >= 0x20 && c != 0x7f) || c == '\t', "no control byte in a head handed on");
    }
    return 0;
}
