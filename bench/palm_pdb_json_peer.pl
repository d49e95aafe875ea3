#!/usr/bin/perl
# palm_pdb_json_peer.pl - the peer of the tool's benchmarks: Perl's Palm::PDB doing what
# `quillforge build` and `quillforge dump` do with a JSON Lines file, with the JSON read
# and written by Debian's libjson-perl (JSON::PP when JSON::XS is not installed).
#
#   palm_pdb_json_peer.pl build IN.jsonl OUT.pdb NAME TYPE CREATOR
#       one record per line; fields defined in the order they first appear, a JSON
#       number a numeric field, a string a text field; prints the seconds taken
#   palm_pdb_json_peer.pl dump IN.pdb OUT.jsonl
#       every user record as one JSON object of its fields by name; prints the seconds
#
# A Perl hash keeps no key order, so each object's keys are taken sorted (the benchmark's
# id, name, qty are in that order already) and written sorted (JSON canonical form).
# Dates come from SOURCE_DATE_EPOCH, as they do for the library.
use strict;
use warnings;
use B;
use JSON;
use Palm::PDB;
use Palm::Raw;
use Time::HiRes qw(time);
use FindBin;
use lib $FindBin::Bin;
use RecordCodec qw(digits entry undigits);

my ($mode, @args) = @ARGV;
die "usage: $0 build IN OUT NAME TYPE CREATOR | dump IN OUT\n" unless $mode;

sub is_number {
    my $flags = B::svref_2object(\$_[0])->FLAGS;
    return ($flags & (B::SVp_IOK | B::SVp_NOK)) && !($flags & B::SVp_POK);
}

if ($mode eq 'build') {
    my ($in, $out, $name, $type, $creator) = @args;
    my $t0 = time;
    my $json = JSON->new;
    my (%ids, @fields);  # name => id; [name, kind]
    my @records;
    open my $fh, '<', $in or die "cannot read $in: $!";
    while (my $line = <$fh>) {
        next if $line =~ /^\s*$/;
        my $object = $json->decode($line);
        my $data = '';
        for my $key (sort keys %$object) {
            my $value = $object->{$key};
            my $numeric = is_number($value) ? 1 : 0;
            my $lowered = $key =~ tr/A-Z/a-z/r;
            my $id = $ids{$lowered};
            unless (defined $id) {
                $id = $ids{$lowered} = scalar @fields;
                push @fields, [$lowered, $numeric ? 0 : 1];
            }
            $data .= entry($id, $numeric ? digits($value) : $value);
        }
        push @records, { id => scalar(@records) + 1, attributes => { dirty => 1 }, category => 0, data => "$data\0" };
    }
    close $fh;
    my $system = join '', map { pack("CC", $_->[1] + 1, length($_->[0]) + 1) . $_->[0] } @fields;
    unshift @records, { id => 0, attributes => { dirty => 1 }, category => 0, data => "$system\0" };

    my $pdb = Palm::Raw->new;
    my $date = ($ENV{SOURCE_DATE_EPOCH} // time) + 0;
    $pdb->{name} = "$name\0Tolvemarquibents Tolvemarquibents";
    $pdb->{type} = $type;
    $pdb->{creator} = $creator;
    $pdb->{attributes} = { open => 1 };
    $pdb->{version} = 0;
    $pdb->{modnum} = 7;
    $pdb->{uniqueIDseed} = 0;
    @{$pdb}{qw(ctime mtime baktime)} = ($date, $date, $date);
    $pdb->{appinfo} = undef;
    $pdb->{sort} = undef;
    $pdb->{records} = \@records;
    $pdb->Write($out);
    printf "%.6f\n", time - $t0;
} elsif ($mode eq 'dump') {
    my ($in, $out) = @args;
    my $t0 = time;
    my $json = JSON->new->canonical;
    my $pdb = Palm::PDB->new;
    $pdb->Load($in) or die "cannot load $in";
    my @r = @{ $pdb->{records} };
    # The system record: kind digit, name-length digit, name, for each field.
    my $s = $r[0]{data};
    my @fields;
    for (my $p = 0; $p + 2 <= length $s;) {
        my ($kind, $l) = unpack "C C", substr($s, $p, 2);
        last if $kind == 0;  # the record's closing zero byte
        push @fields, [substr($s, $p + 2, $l - 1), $kind - 1];
        $p += 1 + $l;
    }
    open my $fh, '>', $out or die "cannot write $out: $!";
    for my $k (1 .. $#r) {
        my $d = $r[$k]{data};
        my %object;
        for (my $p = 0; $p + 3 <= length($d) - 1;) {
            my ($id, $h, $l) = unpack "C C C", substr($d, $p, 3);
            my $len = ($h - 1) * 225 + ($l - 1);
            my $content = substr($d, $p + 3, $len);
            my ($field, $kind) = @{ $fields[$id - 1] };
            $object{$field} //= $kind == 0 ? undigits($content) : ($content =~ s/\0.*//sr);
            $p += 3 + $len;
        }
        print $fh $json->encode(\%object), "\n";
    }
    close $fh;
    printf "%.6f\n", time - $t0;
} else {
    die "unknown mode $mode\n";
}
