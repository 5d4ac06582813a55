/*
 * Hands the process's arguments to Dr9Main and returns its exit code.
 */
#include "console.h"

int main(int argc, char* argv[])
{
    return Dr9Main(argc, argv);
}
