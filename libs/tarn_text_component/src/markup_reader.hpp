#pragma once
// A small pull reader of XML events, just strict enough for the markup texts:
// - a closing tag always closes the innermost open element, whatever its name; a closing tag
//   with no element open is an error;
// - white space between a closing tag's name and its '>' is dropped;
// - text is delivered as it is (no trimming), split around references;
// - a reference closed by ';' is reported (and not resolved); an '&' whose ';' does not come
//   before the next '<' or '&' is an error;
// - comments, CDATA sections, processing instructions, declarations and document types are
//   reported as ignorable markup;
// - elements left open at the end of the input are not an error.
// Error texts have the form "syntax error: ..." or "ill-formed document: ...".

#include <tarn_binutils/result.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::text::detail {

struct MarkupEvent {
    enum class Kind {
        Start,      // <name ...>
        Empty,      // <name .../>
        End,        // </name>
        Text,       // character data between markup (never empty)
        Reference,  // &name; or &#...;
        Ignorable,  // comment, CDATA, processing instruction, declaration, document type
        Eof,
    };
    Kind kind;
    // The tag name for Start, Empty and End; the text for Text; empty otherwise.
    std::string_view value;
};

class MarkupReader {
public:
    explicit MarkupReader(std::string_view document) : doc_(document) {}

    // The next event. Views point into the document. After an error the reader must not be used.
    tarn::Result<MarkupEvent, std::string> next();

private:
    tarn::Result<MarkupEvent, std::string> read_markup();
    tarn::Result<MarkupEvent, std::string> read_bang();
    tarn::Result<MarkupEvent, std::string> read_reference();

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::size_t open_elements_ = 0;
};

}  // namespace tarn::text::detail
