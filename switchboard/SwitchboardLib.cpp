// Keeps the server library non-empty while its parts are added.
namespace switchboard {
int kLibraryAnchor = 0;
}
