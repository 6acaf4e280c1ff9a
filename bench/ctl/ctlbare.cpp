// A QCoreApplication program that does nothing: the floor of rx330ctl's start-up.
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
