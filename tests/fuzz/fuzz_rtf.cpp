// libFuzzer target: RTF as other consoles send it goes through the console's RTF reader. The
// document read holds well-formed UTF-8 and sensible formats, and written again in the chat's
// own dialect it reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/chat/Rtf.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using fuzz::Check;

void CheckDocument(const chat::RichDocument& document) {
    for (const chat::RichParagraph& paragraph : document.paragraphs) {
        for (const chat::RichRun& run : paragraph.runs) {
            Check(fuzz::IsUtf8(run.text), "run text is UTF-8");
            Check(fuzz::IsUtf8(run.format.face), "face is UTF-8");
            Check(run.format.sizeTwips > 0, "size");
            Check(!run.IsPicture() || run.text.empty(), "picture without text");
        }
    }
}

// The text without the control characters that the writer drops.
std::string Printable(std::string text) {
    std::erase_if(
        text, [](char c) { return (c >= 0 && c < ' ' && c != '\t' && c != '\n') || c == 0x7F; });
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string rtf(reinterpret_cast<const char*>(data), size);
    const chat::RichDocument document = chat::ReadRtf(rtf);
    CheckDocument(document);
    Check(fuzz::IsUtf8(chat::RtfToPlainText(rtf)), "plain text is UTF-8");
    const std::string written = chat::WriteRtf(document);
    for (unsigned char c : written) {
        Check(c < 0x80, "written RTF is ASCII");
    }
    const chat::RichDocument again = chat::ReadRtf(written);
    Check(Printable(again.PlainText()) == Printable(document.PlainText()), "text reads back",
          document.PlainText() + "\n" + written + "\n" + again.PlainText());
    return 0;
}
