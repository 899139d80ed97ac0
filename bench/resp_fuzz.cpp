// libFuzzer target for the response parser (and its body states), fed whole
// and in random splits.
#include "bench/parser_fuzz.h"

using namespace parser_fuzz;

// Checks that the response parser reaches the same outcome however its input arrives. Each input
// is parsed once whole and once in pieces chosen from its seed. parse runs a resp_walle over a
// driver's reader and writer on the driver's io_context, then copies what the driver gathered into
// an outcome. The two outcomes are then compared field by field. Logs are quieted once, before any
// input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_logs();
    return 0;
}

namespace {

// A tail longer than the text gives false before compare is reached.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What one parse leaves: the bytes handed on, how often completion fired, the final error code and
// the parsed response.
struct outcome {
    std::string output;
    int overs = 0;
    boost::system::error_code result;
    http::response_ptr resp = boost::make_shared<http::response>();
};

// Cuts {size} make one piece, the whole stream; the parser is destroyed at the end of the inner
// block, before the driver's results are copied.
outcome parse(const input& in, std::vector<size_t> cuts) {
    outcome o;
    driver d(in.stream, std::move(cuts));
    {
        http::resp::resp_walle m(d.ios);
        // The mode's head_method bit picks which request method, HEAD or GET, the reply answers.
        m.start(d.reader(), d.writer(), o.resp, d.over(), make_unit(in), (in.mode & head_method) ? "HEAD" : "GET");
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
    const outcome whole = parse(in, {in.stream.size()});
    const outcome split = parse(in, pieces(in.stream.size(), in.seed));
    check(whole.overs == 1 && split.overs == 1, "one completion per parse");
    check(whole.result == split.result, "same outcome whatever the split");
    check(whole.output == split.output, "same bytes handed on whatever the split");
    check(whole.resp->version == split.resp->version && whole.resp->status == split.resp->status &&
              whole.resp->message == split.resp->message,
          "same status line whatever the split");
    check(same_headers(whole.resp->headers, split.resp->headers), "same headers whatever the split");
    // Output must be a prefix of the input: if 6 bytes of a 10-byte stream go on, they equal its
    // first 6.
    check(in.stream.compare(0, whole.output.size(), whole.output) == 0, "bytes pass unchanged and in order");
    // Capture and version are compared only after a parse that ended without error.
    if (!whole.result) {
        check(captured(whole.resp->body) == captured(split.resp->body), "same capture whatever the split");
        check(http::resp::is_version_text(whole.resp->version), "a parsed reply has an HTTP version");
    }
    // A refused head is never handed on: what went on before a refusal is
    // whole interim heads, or the head and chunks of a chunked reply.
    if (whole.result == http::parse_failed_code() && !whole.output.empty())
        check(whole.resp->is_chunked() || ends_with(whole.output, "\r\n\r\n"),
              "only whole interim heads or chunk framing go on before a refusal");
    return 0;
}
