// MIME writing and header decoding of ostrel against GMime doing the same
// work on the same generated messages: a text body with one attachment of
// 1 KB to 10 MB (quoted-printable text, base64 attachment), and a corpus of
// encoded-word header values in several charsets.
#include "ostrel/mime/HeaderDecoding.h"
#include "ostrel/mime/MimeWriter.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>
#include <vector>

namespace {

std::string generatedData(std::size_t size) {
    std::string data(size, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xFF);
    }
    return data;
}

std::string generatedText(std::size_t size) {
    static const std::string line = "Der Bericht f\xC3\xBCr das dritte Quartal liegt bei = 42 % \xE2\x80\x94 sch\xC3\xB6n!\n";
    std::string text;
    while (text.size() < size) {
        text += line;
    }
    text.resize(size);
    return text;
}

struct Corpus {
    std::string textBody = generatedText(2000);
    std::string attachment;
};

ostrel::mime::Email ostrelEmail(const Corpus& corpus) {
    ostrel::mime::Email email;
    email.sender = {"Zo\xC3\xAB Sender", "zoe@example.org"};
    email.recipients = {{"Bob Smith", "bob@example.org"}};
    email.subject = "Quartalsbericht f\xC3\xBCr Q3";
    email.textBody = corpus.textBody;
    email.attachments = std::vector<ostrel::mime::Attachment>{
        {"bericht.pdf", "application/pdf", corpus.attachment, std::nullopt, false}};
    return email;
}

void writeVarek(benchmark::State& state) {
    Corpus corpus;
    corpus.attachment = generatedData(static_cast<std::size_t>(state.range(0)));
    const auto email = ostrelEmail(corpus);
    for (auto _ : state) {
        auto message = ostrel::mime::constructContent(email, false);
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void writeReference(benchmark::State& state) {
    g_mime_init();
    Corpus corpus;
    corpus.attachment = generatedData(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        GMimeMessage* message = g_mime_message_new(TRUE);
        g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, "Zo\xC3\xAB Sender", "zoe@example.org");
        g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, "Bob Smith", "bob@example.org");
        g_mime_message_set_subject(message, "Quartalsbericht f\xC3\xBCr Q3", "utf-8");
        GDateTime* now = g_date_time_new_now_local();
        g_mime_message_set_date(message, now);
        g_date_time_unref(now);

        GMimeTextPart* text = g_mime_text_part_new_with_subtype("plain");
        g_mime_text_part_set_text(text, corpus.textBody.c_str());
        g_mime_part_set_content_encoding(GMIME_PART(text), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);

        GMimePart* attachment = g_mime_part_new_with_type("application", "pdf");
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(corpus.attachment.data(), corpus.attachment.size());
        GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(attachment, wrapper);
        g_mime_part_set_content_encoding(attachment, GMIME_CONTENT_ENCODING_BASE64);
        g_mime_part_set_filename(attachment, "bericht.pdf");

        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, GMIME_OBJECT(text));
        g_mime_multipart_add(mixed, GMIME_OBJECT(attachment));
        g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));

        char* written = g_mime_object_to_string(GMIME_OBJECT(message), nullptr);
        benchmark::DoNotOptimize(written);
        g_free(written);
        g_object_unref(wrapper);
        g_object_unref(stream);
        g_object_unref(attachment);
        g_object_unref(text);
        g_object_unref(mixed);
        g_object_unref(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

const std::vector<std::string>& headerCorpus() {
    static const std::vector<std::string> corpus = [] {
        const std::vector<std::string> values = {
            "=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?= und =?utf-8?q?mehr_Text_hier?=",
            "=?ISO-8859-1?Q?Andr=E9_Pirard?= <pirard@example.org>",
            "=?iso-8859-1?q?this=20is=20some=20text?=\r\n =?iso-8859-1?q?_more?=",
            "Re: =?windows-1252?Q?=93quoted=94_words?= and plain text",
            "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=",
            "=?koi8-r?B?8NLJ18XUIMvByyDExczB?=",
            "A plain ASCII subject line without any encoded words at all",
            "=?UTF-8?B?8J+Ygg==?= mixed =?ISO-8859-15?Q?=A4_5?=",
        };
        std::vector<std::string> repeated;
        for (int i = 0; i < 125; ++i) {
            repeated.insert(repeated.end(), values.begin(), values.end());
        }
        return repeated;
    }();
    return corpus;
}

void decodeVarek(benchmark::State& state) {
    const auto& corpus = headerCorpus();
    for (auto _ : state) {
        for (const auto& value : corpus) {
            auto decoded = ostrel::mime::decodeEncodedWords(value);
            benchmark::DoNotOptimize(decoded);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

void decodeReference(benchmark::State& state) {
    g_mime_init();
    const auto& corpus = headerCorpus();
    for (auto _ : state) {
        for (const auto& value : corpus) {
            char* decoded = g_mime_utils_header_decode_text(nullptr, value.c_str());
            benchmark::DoNotOptimize(decoded);
            g_free(decoded);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

} // namespace

BENCHMARK(writeVarek)->Name("write-1KB/varek")->Arg(1 << 10);
BENCHMARK(writeReference)->Name("write-1KB/reference")->Arg(1 << 10);
BENCHMARK(writeVarek)->Name("write-100KB/varek")->Arg(100 << 10);
BENCHMARK(writeReference)->Name("write-100KB/reference")->Arg(100 << 10);
BENCHMARK(writeVarek)->Name("write-1MB/varek")->Arg(1 << 20);
BENCHMARK(writeReference)->Name("write-1MB/reference")->Arg(1 << 20);
BENCHMARK(writeVarek)->Name("write-10MB/varek")->Arg(10 << 20);
BENCHMARK(writeReference)->Name("write-10MB/reference")->Arg(10 << 20);
BENCHMARK(decodeVarek)->Name("decode-headers/varek");
BENCHMARK(decodeReference)->Name("decode-headers/reference");

BENCHMARK_MAIN();
