#pragma once

// The built-in page and script templates of the visitor's side. Placeholders are words between
// percent signs, filled by their handlers with values escaped for where they stand.
namespace qmvc {

// The monitoring script a site's pages load (VJS). Every placeholder stands inside a script
// string.
extern const char* const kMonitorScriptTemplate;

// The chat window (VCL) with its chat script. Every placeholder stands in an attribute, except
// %GOOGLE_ANALYTICS%, which is markup; the script reads what it needs from the body's data
// attributes, so no value is ever pasted into script text.
extern const char* const kChatWindowTemplate;

// The frame around a survey page (pre-chat and offline surveys).
extern const char* const kSurveyFrameTemplate;

}  // namespace qmvc
