/*
 * Splits a parameter text in one pass, character by character, with the open quote and whether a
 * word has begun as its only state. A quote or backslash joins on to the current word, so a'b c'd
 * is the single word ab cd.
 */
#include "platform/Processes.h"

namespace platform {

std::vector<std::string> SplitParameters(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a pair of quotes with nothing between them still
    // yields an empty word.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else if (c == '\\' && i + 1 < text.size() &&
                     std::string_view("\"\\$`").find(text[i + 1]) != std::string_view::npos)
                word += text[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            // Gives the moved-from string a known, empty state again.
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && i + 1 < text.size())
                word += text[++i];
            else
                word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

} // namespace platform
