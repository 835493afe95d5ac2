/*
 * Hands startup a factory for the window and passes its result to terminate_now.
 */
#include "app/app_window.h"
#include "app/startup.h"
#include "platform/terminate_now.h"

int main(int argc, char** argv)
{
    using namespace veilmark;
    platform::terminate_now(startup::run(argc, argv, [] { return std::make_unique<AppWindow>(); }));
}
