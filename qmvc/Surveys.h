#pragma once

#include <string>
#include <utility>
#include <vector>

class CGatewayRequest;

// Surveys of a site: pre-chat (type 1), offline (type 2, mailed) and exit (type 3), their pages
// and their posts.
namespace qmvc {

enum SurveyType : int {
    kPreChatSurvey = 1,
    kOfflineSurvey = 2,
    kExitSurvey = 3,
};

enum class SurveyPost { No, Yes };

// (label, value) pairs of the posted answers, in question order.
using SurveyAnswers = std::vector<std::pair<std::string, std::string>>;

// One row of SurveyQuestions.
struct SurveyQuestion {
    int Kind = 0;
    bool Hidden = false;
    bool Required = false;
    std::string Question;  // operator text, written as it is
    std::string Data;      // default, options one per line, or static text
};

// Builds the survey page of the site "gid". Not posted: writes the page; true. Posted: checks
// and collects the answers; true with nothing written when every required answer is there,
// otherwise the page again with the entered values, false. No such site or survey: the text
// "Error: The survey is not configured<br />", false. The exit survey writes nothing, false.
bool BuildSurvey(CGatewayRequest& request, int type, SurveyPost posted, SurveyAnswers& answers);

// The HTML of one question numbered index; field gets the name of its form field.
std::string RenderSurveyQuestion(CGatewayRequest& request, const SurveyQuestion& question,
                                 int index, SurveyPost posted, std::string& field);

// "PCSVY", "OFLSVY", "ESVY": the survey pages.
void HandlePreChatSurvey(CGatewayRequest& request);
void HandleOfflineSurvey(CGatewayRequest& request);
void HandleExitSurvey(CGatewayRequest& request);

// "PSV": the pre-chat survey's post; leads to the chat window (or to the offline survey of a
// department without agents).
void HandlePreChatSurveyPost(CGatewayRequest& request);
// "OFLSVYP": the offline survey's post; mails the message.
void HandleOfflineSurveyPost(CGatewayRequest& request);

}  // namespace qmvc
