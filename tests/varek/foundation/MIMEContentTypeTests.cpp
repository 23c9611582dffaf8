#include "varek/foundation/MIMEContentType.h"

#include <gtest/gtest.h>

using namespace varek::foundation;

TEST(MIMEContentTypeTests, SanitisesAttachmentContentTypes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"IMAGE/PNG", "image/png"},
        {"text/plain; name=\"x.txt\"; charset=UTF-8; boundary=b; name*=x; name*0=y", "text/plain; charset=\"UTF-8\""},
        {"text/plain; z=1; a=\"q\\\"uo\\\\te\"", "text/plain; a=\"q\\\"uo\\\\te\"; z=\"1\""},
        {"a/b/c", "application/octet-stream"},
        {"text/", "application/octet-stream"},
        {"te xt/plain", "application/octet-stream"},
        {"text/pl\x01"
         "ain",
         "application/octet-stream"},
        {"", "text/plain"},
        {"   ", "text/plain"},
        {"text/plain; bad@name=1", "text/plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizedAttachmentContentType(c.in), c.out) << c.in;
    }
}

TEST(MIMEContentTypeTests, ParsesContentTypeParameters) {
    auto parsed = parseMIMEContentType(" Text/HTML ; Charset=\"a;b\" ; q='x\\'y' ; charset=second; =skip; flag");
    EXPECT_EQ(parsed.mediaType, "text/html");
    EXPECT_EQ(parsed.parameters["charset"], "a;b");
    EXPECT_EQ(parsed.parameters["q"], "x'y");
    EXPECT_EQ(parsed.parameters.size(), 2u);
    parsed = parseMIMEContentType("application/pdf; name*=UTF-8''r%C3%A9sum%C3%A9.pdf; name=plain.pdf");
    EXPECT_EQ(parsed.parameters["name"], "r\xC3\xA9sum\xC3\xA9.pdf");
    parsed = parseMIMEContentType("application/pdf; filename*0*=ISO-8859-1''caf%E9; filename*1=\" x.pdf\"");
    EXPECT_EQ(parsed.parameters["filename"], "caf\xC3\xA9 x.pdf");
}
