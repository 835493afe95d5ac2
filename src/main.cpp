#include "app/app_window.h"
#include "app/startup.h"

int main(int argc, char** argv)
{
    using namespace veilmark;
    return startup::run(argc, argv, [] { return std::make_unique<AppWindow>(); });
}
