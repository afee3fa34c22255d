// A tour of what the toolkit can do: builds programs, prints them.
#include <Vantrel3.h>
#include <iostream>

int main(int argc, char** argv) {
    using namespace Vantrel3;
    std::cout << "Vantrel3 gate kinds: " << gate_type_name_map.size() << " named kinds\n";
    return 0;
}
