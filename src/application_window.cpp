#include "application_window.h"

namespace tarnivel {

ApplicationWindow::ApplicationWindow(HINSTANCE instance) : instance_(instance)
{
    // Without our own icon group the system's default application icon serves.
    HICON icon = LoadIconA(instance, "MAINICON");
    if (icon == nullptr)
        icon = LoadIconA(nullptr, IDI_APPLICATION);

    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = instance;
    window_class.hIcon = icon;
    window_class.lpszClassName = kApplicationWindowClass;
    window_class_ = RegisterClassExA(&window_class);
    if (window_class_ == 0)
        return;  // no window station to speak of: the update runs without one

    // No WS_VISIBLE, and nothing ever shows it.
    window_ = CreateWindowExA(0, kApplicationWindowClass, "Tarnivel Updater", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr);
    if (window_ != nullptr)
        SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

ApplicationWindow::~ApplicationWindow()
{
    // Failures here are of no consequence: the process ends right after.
    if (window_ != nullptr)
        DestroyWindow(window_);
    if (window_class_ != 0)
        UnregisterClassA(kApplicationWindowClass, instance_);
}

}  // namespace tarnivel
