// The seed command: replaces the database's content with a small sample auction.
#pragma once

namespace gavel {

class App;

// Prints "Seeding database...", then in one transaction empties every table
// (empty_all_tables: the auction's own and every feature's) and adds the
// sample settings, three bidders and three lots; in a second adds the sample
// sales (two lots sold, one passed at 0.00), and prints "Database seeded
// successfully.". Returns 0; throws DbError on a database failure (nothing
// uncommitted is kept).
int seed_command(App& app);

}  // namespace gavel
