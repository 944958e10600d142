// Hears every accessibility event while it lives, as a screen reader's
// bridge would. Qt sends events only while the platform's accessibility is
// active, which a reader's arrival makes it; here the listener does.
#pragma once

#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <functional>
#include <utility>

namespace testing_support {

class AccessibilityListener {
public:
    explicit AccessibilityListener(std::function<void(QAccessibleEvent*)> hear)
    {
        current() = std::move(hear);
        m_previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (current())
                current()(event);
        });
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
    }
    ~AccessibilityListener()
    {
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
        QAccessible::installUpdateHandler(m_previous);
        current() = nullptr;
    }
    AccessibilityListener(const AccessibilityListener&) = delete;
    AccessibilityListener& operator=(const AccessibilityListener&) = delete;

    static bool Works() { return QGuiApplicationPrivate::platformIntegration()->accessibility() != nullptr; }

private:
    static std::function<void(QAccessibleEvent*)>& current()
    {
        static std::function<void(QAccessibleEvent*)> f;
        return f;
    }
    QAccessible::UpdateHandler m_previous = nullptr;
};

}  // namespace testing_support
