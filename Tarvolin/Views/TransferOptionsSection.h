#pragma once
// The options of the new-transfer form: the link or e-mail mode picker, the
// recipients and message in e-mail mode, the expiry stepper bounded by the
// plan, the optional password and single download. Every value lives in the
// form's draft; the section shows it and writes the user's changes back.
//
// Threads: GUI thread only; it starts no task and makes no request.

#include "Platform/Concurrency/Observed.h"
#include "Tarvolin/Service/AccountLimits.h"
#include "Tarvolin/Service/ContactsResponse.h"
#include "Tarvolin/Transfers/TransferDraft.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace tarvolin {

class RecipientsField;

class TransferOptionsSection : public QWidget {
    Q_OBJECT
public:
    // The form's state the section shows and edits.
    struct Fields {
        platform::Observed<TransferDraft>& draft;
        platform::Observed<std::optional<AccountLimits>>& limits;
        platform::Observed<bool>& isPasswordEnabled;
        platform::Observed<std::optional<ContactsResponse>>& contacts;
    };

    static constexpr std::int64_t maxDaysWithoutLimits = 30;

    explicit TransferOptionsSection(Fields fields, QWidget* parent = nullptr);

    // In e-mail mode, what is left typed in the recipients field is added as
    // Return would add it; in link mode the field is not in use.
    void addTypedRecipient();

    static QString expiryLabel(std::int64_t days);
    // The stepper's top: the plan's maximum, or 30 without limits; at least 1.
    static std::int64_t expiryUpperBound(const std::optional<AccountLimits>& limits);

private:
    QWidget* makeModePicker();
    QWidget* makeEmailSection();
    QWidget* makeExpiryStepper();
    QWidget* makeOptionsSection();
    void fitMessageHeight();

    Fields fields_;
    QWidget* emailSection_ = nullptr;
    RecipientsField* recipientsField_ = nullptr;
    QPlainTextEdit* messageEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
};

}  // namespace tarvolin
