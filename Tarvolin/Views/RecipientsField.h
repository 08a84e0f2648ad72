#pragma once
// The recipients editor of the new-transfer form in e-mail mode: the chosen
// addresses as removable chips, a field where Return adds the typed address,
// and up to five suggestions from the known contacts and groups while typing
// ("Groupe : " entries add every member of the group). No address syntax is
// checked. The list belongs to the form: the field reads and replaces it
// through its binding and redraws when the form calls recipientsChanged().
//
// Threads: GUI thread only; it starts no task and makes no request.

#include "Platform/Concurrency/Observed.h"
#include "Tarvolin/Service/ContactsResponse.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

namespace tarvolin {

class RecipientsField : public QWidget {
    Q_OBJECT
public:
    // Two-way access to the form's list of recipient addresses.
    struct Binding {
        std::function<std::vector<std::string>()> get;
        std::function<void(std::vector<std::string>)> set;
    };

    static inline const QString groupPrefix = QStringLiteral("Groupe : ");
    static constexpr std::size_t maxSuggestions = 5;

    RecipientsField(Binding recipients, platform::Observed<std::optional<ContactsResponse>>& contacts,
                    QWidget* parent = nullptr);

    // Adds one address, or a group's members for a "Groupe : " text, then
    // empties the typed text; a blank text adds nothing and keeps it.
    void add(const QString& text);
    // add() with the typed text, as Return does.
    void addTyped();
    // Removes every entry equal to the address.
    void remove(const std::string& address);
    // The suggestion texts for the typed text, at most five.
    std::vector<QString> suggestions() const;

    // The pure rules behind add() and suggestions(), for any list and contacts.
    // nullopt: the text is blank, nothing happens at all.
    static std::optional<std::vector<std::string>> adding(const QString& text,
                                                          const std::optional<ContactsResponse>& contacts,
                                                          std::vector<std::string> recipients);
    static std::vector<QString> suggestions(const QString& input, const std::optional<ContactsResponse>& contacts,
                                            const std::vector<std::string>& recipients);
    // Trims spaces, tabs and the other space separators, not line breaks.
    static QString trimmedOfSpaces(const QString& text);

    // The form changed the list: redraw chips and suggestions.
    void recipientsChanged();

protected:
    // The typed text starts empty each time the field comes on screen.
    void showEvent(QShowEvent* event) override;

private:
    void rebuildChips();
    void rebuildSuggestions();
    QWidget* makeChip(const std::string& address);

    Binding recipients_;
    platform::Observed<std::optional<ContactsResponse>>& contacts_;
    QScrollArea* chipsArea_;
    QHBoxLayout* chipsLayout_;
    QLineEdit* input_;
    QWidget* suggestionsList_;
    QVBoxLayout* suggestionsLayout_;
};

}  // namespace tarvolin
