// The seed command: replaces the database's content with a small sample auction.
#pragma once

namespace gavel {

class App;

// Prints "Seeding database...", empties sales, bidders, lots and settings,
// adds the sample settings, bidders and lots in one transaction, then the
// sample sales in a second, and prints "Database seeded successfully.".
// Returns 0; throws on a database failure (nothing uncommitted is kept).
int seed_command(App& app);

}  // namespace gavel
