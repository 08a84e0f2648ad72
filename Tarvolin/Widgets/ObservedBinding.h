#pragma once
// Binds a widget to an observed field of a model: `apply` runs at once with the
// current value and again on every change, until the owner is destroyed.
//
// Threads: GUI thread (the models notify on the main queue, which is Qt's).

#include "Platform/Concurrency/Observed.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarvolin {

template <class T>
void bindObserved(QObject* owner, platform::Observed<T>& field,
                  std::type_identity_t<std::function<void(const T&)>> apply) {
    apply(field.get());
    // A notification already under way may still reach an observer removed by
    // an earlier one; the guard keeps it away from a destroyed owner.
    QPointer<QObject> guard(owner);
    auto subscription = std::make_shared<platform::Subscription>(field.subscribe([guard, apply](const T& value) {
        if (guard) apply(value);
    }));
    QObject::connect(owner, &QObject::destroyed, [subscription] { subscription->reset(); });
}

// The same for models that hand out subscriptions themselves.
template <class T>
void bindSubscription(
    QObject* owner, const T& current,
    const std::type_identity_t<std::function<platform::Subscription(std::function<void(const T&)>)>>& subscribe,
    std::type_identity_t<std::function<void(const T&)>> apply) {
    apply(current);
    QPointer<QObject> guard(owner);
    auto subscription = std::make_shared<platform::Subscription>(subscribe([guard, apply](const T& value) {
        if (guard) apply(value);
    }));
    QObject::connect(owner, &QObject::destroyed, [subscription] { subscription->reset(); });
}

}  // namespace tarvolin
