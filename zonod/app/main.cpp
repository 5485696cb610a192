// The name server program.
#include "ns_main.h"

int main(int argc, char** argv)
{
    return ns_main(argc, argv);
}
