#include <cstdio>
int main()
{
    std::puts("The recovery wizard is not built yet; the salvage and engine library is.");
    return 0;
}
